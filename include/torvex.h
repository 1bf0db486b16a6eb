// SPDX-License-Identifier: MIT
/*
 * torvex: driver library for a SAT-CF-e fiscal device on a USB serial port.
 *
 * Every SAT function returns a pointer to the response text, a "|"-separated
 * text in a library-owned buffer that stays valid until the next call that talks
 * to the device; never free it.  Texts are passed byte for byte; the library's own
 * messages are Windows-1252.  Make one call at a time.
 *
 * GetPortaSAT and GetMapaPortasSAT hand out blocks that the caller owns: release
 * them with GlobalFree on Windows and with free() on Linux.
 */
#ifndef TORVEX_H
#define TORVEX_H

#ifdef _WIN32
#define TORVEX_API __stdcall
#else
#define TORVEX_API
#endif

#ifndef TORVEX_EXPORT
#define TORVEX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version: the same as the DLL's version resource (its file
 * properties) and the .so's name (libtorvex.so.1 for 1.x). */
#define TORVEX_VERSION_MAJOR 1
#define TORVEX_VERSION_MINOR 0
#define TORVEX_VERSION_PATCH 0
#define TORVEX_VERSION_STRING "1.0.0"

/* Size of the area CodigoErro copies into: a 32-bit code, then an 800-byte text. */
#define TORVEX_ERROR_RECORD_SIZE 804

/* Port selection and probing. */
TORVEX_EXPORT int TORVEX_API AbreSerialSAT(int port_number, int unused1, int unused2, int unused3,
                                           int unused4);
TORVEX_EXPORT int TORVEX_API CloseSerial(void);
TORVEX_EXPORT void TORVEX_API ConfiguraTimeout(int timeout_ms);
TORVEX_EXPORT char* TORVEX_API GetPortaSAT(const char* serial_number, int session,
                                           const char* activation_code);
TORVEX_EXPORT char* TORVEX_API GetMapaPortasSAT(const char* activation_code);

/* The fifteen SAT functions. */
TORVEX_EXPORT char* TORVEX_API AtivarSAT(int session, int sub_command, const char* activation_code,
                                         const char* cnpj, int state_code);
TORVEX_EXPORT char* TORVEX_API ComunicarCertificadoICPBRASIL(int session,
                                                             const char* activation_code,
                                                             const char* certificate);
TORVEX_EXPORT char* TORVEX_API EnviarDadosVenda(int session, const char* activation_code,
                                                const char* sale_xml);
TORVEX_EXPORT char* TORVEX_API CancelarUltimaVenda(int session, const char* activation_code,
                                                   const char* access_key,
                                                   const char* cancellation_xml);
TORVEX_EXPORT char* TORVEX_API ConsultarSAT(int session);
TORVEX_EXPORT char* TORVEX_API TesteFimAFim(int session, const char* activation_code,
                                            const char* sale_xml);
TORVEX_EXPORT char* TORVEX_API ConsultarStatusOperacional(int session,
                                                          const char* activation_code);
TORVEX_EXPORT char* TORVEX_API ConsultarNumeroSessao(int session, const char* activation_code,
                                                     int session_to_look_up);
TORVEX_EXPORT char* TORVEX_API ConfigurarInterfaceDeRede(int session, const char* activation_code,
                                                         const char* network_xml);
TORVEX_EXPORT char* TORVEX_API AssociarAssinatura(int session, const char* activation_code,
                                                  const char* cnpj_values,
                                                  const char* signature);
TORVEX_EXPORT char* TORVEX_API AtualizarSoftwareSAT(int session, const char* activation_code);
TORVEX_EXPORT char* TORVEX_API ExtrairLogs(int session, const char* activation_code);
TORVEX_EXPORT char* TORVEX_API BloquearSAT(int session, const char* activation_code);
TORVEX_EXPORT char* TORVEX_API DesbloquearSAT(int session, const char* activation_code);
TORVEX_EXPORT char* TORVEX_API TrocarCodigoDeAtivacao(int session, const char* activation_code,
                                                      int option, const char* new_code,
                                                      const char* new_code_confirmation);

/* Diagnostics, session numbers and the decoded document. */
TORVEX_EXPORT char* TORVEX_API CodigoErro(char* record /* at least 804 bytes */);
TORVEX_EXPORT void TORVEX_API ArquivoLog(const char* log_file_name);
TORVEX_EXPORT int TORVEX_API GeraNumeroSessao(void);
TORVEX_EXPORT char* TORVEX_API Base64ToAscii(void);

#ifdef __cplusplus
}
#endif

#endif /* TORVEX_H */
