// SPDX-License-Identifier: MIT
/*
 * A library of the first release's 24 exports: everything but
 * ConsultarUltimaSessaoFiscal, with a device that is always in operation.
 * The client must load it, serve every command it has and refuse by name the
 * ones that need the missing export.
 */
#include <string.h>

// Defined ahead of torvex.h so that the header sees this definition when it is read. Default
// visibility keeps a function in the dynamic symbol table even in a build that hides symbols by
// default, and a client that loads the library looks names up there.
#define TORVEX_EXPORT __attribute__((visibility("default")))
#include "torvex.h"

// The commands that return this share one buffer, so a reply carries session 000001 whatever
// session number the caller passed. The two escapes are one-byte Windows-1252 letters; the o can
// follow in the same literal because it is no hex digit and so cannot extend the escape.
static char reply[] = "000001|08000|SAT em opera\xE7\xE3o||";
static char none[] = "";

int AbreSerialSAT(int p, int a, int b, int c, int d) { (void)p; (void)a; (void)b; (void)c; (void)d; return 0; }
int CloseSerial(void) { return 0; }
void ConfiguraTimeout(int t) { (void)t; }
char* GetPortaSAT(const char* s, int n, const char* c) { (void)s; (void)n; (void)c; return 0; }
char* GetMapaPortasSAT(const char* c) { (void)c; return 0; }
char* AtivarSAT(int n, int s, const char* c, const char* j, int u) { (void)n; (void)s; (void)c; (void)j; (void)u; return reply; }
char* ComunicarCertificadoICPBRASIL(int n, const char* c, const char* x) { (void)n; (void)c; (void)x; return reply; }
char* EnviarDadosVenda(int n, const char* c, const char* x) { (void)n; (void)c; (void)x; return reply; }
char* CancelarUltimaVenda(int n, const char* c, const char* k, const char* x) { (void)n; (void)c; (void)k; (void)x; return reply; }
char* ConsultarSAT(int n) { (void)n; return reply; }
char* TesteFimAFim(int n, const char* c, const char* x) { (void)n; (void)c; (void)x; return reply; }
char* ConsultarStatusOperacional(int n, const char* c) { (void)n; (void)c; return reply; }
char* ConsultarNumeroSessao(int n, const char* c, int s) { (void)n; (void)c; (void)s; return reply; }
char* ConfigurarInterfaceDeRede(int n, const char* c, const char* x) { (void)n; (void)c; (void)x; return reply; }
char* AssociarAssinatura(int n, const char* c, const char* j, const char* s) { (void)n; (void)c; (void)j; (void)s; return reply; }
char* AtualizarSoftwareSAT(int n, const char* c) { (void)n; (void)c; return reply; }
char* ExtrairLogs(int n, const char* c) { (void)n; (void)c; return reply; }
char* BloquearSAT(int n, const char* c) { (void)n; (void)c; return reply; }
char* DesbloquearSAT(int n, const char* c) { (void)n; (void)c; return reply; }
char* TrocarCodigoDeAtivacao(int n, const char* c, int o, const char* a, const char* b) { (void)n; (void)c; (void)o; (void)a; (void)b; return reply; }
// Clears the whole record and hands the same pointer back, so the caller's buffer must hold at
// least TORVEX_ERROR_RECORD_SIZE bytes.
char* CodigoErro(char* record) { memset(record, 0, TORVEX_ERROR_RECORD_SIZE); return record; }
void ArquivoLog(const char* name) { (void)name; }
// The same number on each call, in step with the 000001 at the head of reply.
int GeraNumeroSessao(void) { return 1; }
char* Base64ToAscii(void) { return none; }
