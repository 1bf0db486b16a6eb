// SPDX-License-Identifier: MIT
/*
 * A POS program in miniature, linked against torvex's import library (no
 * LoadLibrary, no GetProcAddress): it asks the SAT on the given COM port for its
 * state and prints the response and the last-error record.
 *
 *   link_check PORT       exit 0 when the SAT answered "08000" (SAT in operation)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "torvex.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: link_check PORT\n");
        return 2;
    }
    printf("torvex.h %s\n", TORVEX_VERSION_STRING);
    if (AbreSerialSAT(atoi(argv[1]), 0, 0, 0, 0) != 0) {
        printf("AbreSerialSAT failed\n");
        return 1;
    }
    int session = GeraNumeroSessao();
    const char* response = ConsultarSAT(session);
    printf("ConsultarSAT(%d): %s\n", session, response ? response : "(null)");

    char record[TORVEX_ERROR_RECORD_SIZE];
    int code = 0;
    CodigoErro(record);
    memcpy(&code, record, sizeof code);
    printf("CodigoErro: %d %s\n", code, record + 4);

    char expected[16];
    snprintf(expected, sizeof expected, "%06d|08000|", session);
    int answered = response && strncmp(response, expected, strlen(expected)) == 0;

    /* The export added last links through the import library too (the call
       overwrites the response read above). */
    const char* last = ConsultarUltimaSessaoFiscal(session + 1, "12345678");
    printf("ConsultarUltimaSessaoFiscal(%d): %.40s\n", session + 1, last ? last : "(null)");
    CloseSerial();
    return answered ? 0 : 1;
}
