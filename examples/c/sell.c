// SPDX-License-Identifier: MIT
/*
 * A sale from a POS program: the README's example as a whole program.
 *
 *   sell [--port N] venda.xml
 *
 * The SAT on COMN (on Linux $TORVEX_DEV_DIR/COMN or /dev/COMN); without --port,
 * on the port PortaSAT names in sattavio.ini (the current folder) or
 * TORVEX_PORTA, else on the port the library finds by the SAT's USB identity.
 * The activation code comes from TORVEX_CODE, 12345678 when unset.  A line
 * EsperaAntesDoEnvio=0 in that sattavio.ini drops the library's 100 ms wait for a
 * quiet line before each request.
 *
 * Prints the status, the access key and the last-error record, and saves the
 * signed CF-e to cfe.xml.  Exit status 0 when the SAT issued the CF-e.  The
 * README shows everything from the first #include to the end of sell().
 */
#include <stdio.h>
#include <string.h>
#include "torvex.h"

/* Fields are 1-based: field(text, 9, out, sizeof out) copies the 9th. */
static void field(const char* text, int n, char* out, size_t size) {
    while (--n > 0 && (text = strchr(text, '|')) != NULL) text++;
    size_t len = 0;
    if (text) { len = strcspn(text, "|"); if (len >= size) len = size - 1; memcpy(out, text, len); }
    out[len] = '\0';
}

/* The library's messages are Windows-1252; a Linux terminal shows UTF-8.  Accented
   letters (0xA0-0xFF) are the same code points in both, which is all its messages use. */
static void print_cp1252(const char* s) {
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c < 0x80) putchar(c); else { putchar(0xC0 | (c >> 6)); putchar(0x80 | (c & 0x3F)); }
    }
}

int sell(int port, const char* sale_xml, const char* code) {
    if (port > 0) AbreSerialSAT(port, 0, 0, 0, 0);  /* COMn; else PortaSAT, or the SAT found */

    int session = GeraNumeroSessao();
    const char* response = EnviarDadosVenda(session, code, sale_xml);
    /* session|06000|0000|message|cod|msgSEFAZ|CF-e (Base64)|timestamp|CFe+44 digits|total|CPF/CNPJ|QR signature */
    char status[8], key[64], message[256];
    field(response, 2, status, sizeof status);
    field(response, 9, key, sizeof key);
    field(response, 4, message, sizeof message);

    char record[TORVEX_ERROR_RECORD_SIZE];  /* 804 bytes: a 32-bit code, then an 800-byte text */
    CodigoErro(record);
    int code_number;
    memcpy(&code_number, record, 4);

    printf("status %s, key %s\nmessage: ", status, key);
    print_cp1252(message);
    printf("\nlast error %d: ", code_number);
    print_cp1252(record + 4);
    printf("\n");

    if (strcmp(status, "06000") != 0) return -1;
    const char* signed_cfe = Base64ToAscii(); /* the signed CF-e XML, decoded */
    FILE* out = fopen("cfe.xml", "wb");        /* keep it before the next call */
    if (!out) return -1;
    fputs(signed_cfe, out);
    fclose(out);
    printf("signed CF-e saved to cfe.xml (%zu bytes)\n", strlen(signed_cfe));
    return 0;
}

/* The README's example ends here; the rest makes it a program. */
#include <stdlib.h>

static char* read_all(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    size_t size = 0, cap = 4096;
    char* text = malloc(cap);
    size_t n;
    while (text && (n = fread(text + size, 1, cap - size - 1, f)) > 0) {
        size += n;
        if (cap - size - 1 == 0) {
            char* bigger = realloc(text, cap *= 2);
            if (!bigger) { free(text); text = NULL; }
            else text = bigger;
        }
    }
    fclose(f);
    if (text) text[size] = '\0';
    return text;
}

int main(int argc, char** argv) {
    int port = 0;
    if (argc == 4 && strcmp(argv[1], "--port") == 0) {
        port = atoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || port < 0) {
        fprintf(stderr, "usage: sell [--port N] SALE_XML\n");
        return 64;
    }
    char* sale = read_all(argv[1]);
    if (!sale) {
        fprintf(stderr, "sell: cannot read %s\n", argv[1]);
        return 66;
    }
    const char* code = getenv("TORVEX_CODE");
    int rc = sell(port, sale, code && *code ? code : "12345678");
    free(sale);
    return rc == 0 ? 0 : 1;
}
