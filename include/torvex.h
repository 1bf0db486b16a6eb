/* SPDX-License-Identifier: MIT */
/*
 * torvex: driver library for a SAT-CF-e fiscal device on a USB serial port.
 *
 * Responses.  Every SAT function takes a session number first (any int; it goes
 * out written with at least six digits, "%06d") and returns a pointer to the
 * response text: "|"-separated fields, field 1 the session number and field 2
 * the device's five-digit status code, "NN000" for success.  The text lives in
 * the library's response buffer (2 MB): never free it, and copy what you need
 * before the next SAT function, GetPortaSAT or GetMapaPortasSAT, which overwrite
 * it.  Texts go to the device and come back byte for byte; the library's own
 * messages and the device's texts are Windows-1252.
 *
 * Failure forms.  When the device did not answer, the response is one of the
 * library's own texts, none of which starts with a five-digit code:
 *   "Erro ao tentar abrir a porta"           the port could not be opened (no port
 *                                            chosen or configured and no SAT
 *                                            found, or the chosen or configured
 *                                            port cannot be opened); no "|" at all
 *   "%06d|9999|Timeout de comunica\xE7\xE3o"   no complete reply within the limit,
 *                                            or the device went away mid-call
 *   "%06d|9999|Resposta do SAT com soma de verifica\xE7\xE3o inv\xE1lida"
 *                                            a reply came, damaged: its checksum
 *                                            fails (see ConfereSomaResposta in
 *                                            the README)
 *   "%06d|9999|Erro ao tentar abrir a porta de comunicacao!!"
 *                                            writing to the port failed
 *   "%06d|9999|<message>"                    the library sent nothing (a request or
 *                                            sale too large, zlib missing, no
 *                                            memory) or the reply exceeds 2 MB
 *   ""                                       a reply frame other than data (ACK,
 *                                            NAK, SYN...)
 * Decide from field 2: five digits, the device answered; "9999", no "|" or an
 * empty text, it did not (after a sale, ConsultarNumeroSessao with the sale's
 * session tells whether the SAT issued it).
 *
 * CodigoErro after a SAT function: code 0, except 32769 after a failed write.
 * The text is what the function's reading left: "Codigo: EEEEE.\n<message>"
 * from the reply's status code and message where the function says so below,
 * otherwise empty, or after a failed write "Erro ao tentar abrir a porta de
 * comunicacao!!".  Functions that read "if the code is 0" leave the record of a
 * failed write alone; those that read "whatever the code" read a 9999 failure
 * form like a reply.
 *
 * Time limits are fixed per function, in milliseconds from the moment the
 * request is out, on a clock the system time does not move; a reply still
 * arriving at the limit gets the time it needs to finish at line speed and two
 * seconds more.  Every call returns within twice its limit plus 2 s.
 * ConfiguraTimeout changes none of them.
 *
 * Threads: every export holds the library lock for its whole run, so calls
 * from several threads take turns; the shared response and Base64 buffers are
 * still overwritten by the next call.  No exception ever leaves an export: a
 * SAT function that fails inside the library (out of memory, say) returns
 * "%06d|9999|Erro interno da biblioteca: o comando n\xE3o foi conclu\xEDdo".
 *
 * Ownership: everything returned belongs to the library, except the blocks of
 * GetPortaSAT and GetMapaPortasSAT, which the caller releases with GlobalFree
 * on Windows and free() on Linux.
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

/* ---- Port selection and probing ---------------------------------------- */

/* Chooses the port the next commands open: "COM<port_number>" (on Linux
 * $TORVEX_DEV_DIR/COM<n>, /dev by default).  The four further arguments are
 * accepted and not used.  Opens nothing and checks nothing: a wrong number shows
 * at the next command as "Erro ao tentar abrir a porta".  A number whose
 * "COM<n>" is longer than 9 characters keeps the previous choice.  Without a
 * chosen port the library opens the configured port: the environment variable
 * TORVEX_PORTA, else the line PortaSAT=NAME of sattavio.ini (both read at every
 * command; NAME as the system opens it: COM8, \\.\COM12, \\.\pipe\NAME,
 * /dev/ttyUSB0), and gives "Erro ao tentar abrir a porta" when that one does not
 * open.  With neither, it finds the SAT on the USB bus itself, and from then on
 * follows that SAT by its serial number wherever it is plugged in.  Returns 0. */
TORVEX_EXPORT int TORVEX_API AbreSerialSAT(int port_number, int unused1, int unused2, int unused3,
                                           int unused4);
/* Closes the port if it is open (it is open only inside a command).  The chosen
 * port stays chosen.  Returns non-zero when a port was closed, 0 otherwise. */
TORVEX_EXPORT int TORVEX_API CloseSerial(void);
/* Accepted and ignored: the time limits are fixed per function. */
TORVEX_EXPORT void TORVEX_API ConfiguraTimeout(int timeout_ms);
/* Finds the SAT with this serial number: every SAT port on the USB bus in turn
 * is chosen, opened and sent ConsultarStatusOperacional(session,
 * activation_code) (2 s each), and field 6 (NSERIE) of a reply whose status
 * code is a multiple of 1000 is compared with serial_number, byte for byte.
 * Returns the matching port's name ("COM5"; "ttyACM0" on Linux) in a block the
 * caller owns and releases (GlobalFree on Windows, free() on Linux), and leaves
 * that SAT chosen for the next commands: before each, its port is checked to
 * still be that SAT's (its USB serial number), and it is looked for again under
 * a new name when it is not.  Null when no SAT matched (the choice
 * stays as it was before the call), when the USB devices cannot be listed or
 * memory is short, and for a null serial_number or one longer than 91
 * characters.
 * Afterwards the response buffer holds the last probe's reply, with the "|"
 * that end its first fields replaced by zero bytes, and CodigoErro what the
 * last probe or failed open left (code 1 when the last port could not be
 * opened). */
TORVEX_EXPORT char* TORVEX_API GetPortaSAT(const char* serial_number, int session,
                                           const char* activation_code);
/* Every SAT on the USB bus: each port is probed as by GetPortaSAT, each probe
 * with a new number from GeraNumeroSessao.  Returns "serial:port;" for each SAT
 * that answered with a serial number, in bus order, for instance
 * "900004019:COM5;900000002:COM7;", in a 1,024-byte block the caller owns and
 * releases (GlobalFree on Windows, free() on Linux); an entry that would not fit
 * is left out whole.  Null when none answered, the USB devices cannot be listed
 * or memory is short.  The last port tried stays chosen, and the response
 * buffer and CodigoErro are left as by GetPortaSAT. */
TORVEX_EXPORT char* TORVEX_API GetMapaPortasSAT(const char* activation_code);

/* ---- The fifteen SAT functions ------------------------------------------ */
/* Each returns the response text (see Responses and Failure forms above); the
 * fields are given 1-based.  A null text argument counts as an empty text.  The
 * activation code is masked in the log and the debugger output. */

/* Activates the SAT.  sub_command: 1 SEFAZ certificate, 2 ICP-Brasil, 3
 * renewal; cnpj: the taxpayer's; state_code: the cUF (35 for Sao Paulo), sent
 * with at least two digits.
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ, 6 CSR
 * (Base64, for ICP-Brasil activation).  Limit 5 min.
 * CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API AtivarSAT(int session, int sub_command, const char* activation_code,
                                         const char* cnpj, int state_code);
/* Sends the ICP-Brasil certificate to the SAT.
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ.
 * Limit 5 min.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API ComunicarCertificadoICPBRASIL(int session,
                                                             const char* activation_code,
                                                             const char* certificate);
/* Sends a sale: sale_xml is the CF-e XML (UTF-8, byte for byte).  The attributes
 * of its first tag whose name ends in "CFe" (the root's namespace declaration)
 * are removed, and the document travels compressed with zlib.
 * Fields: 1 numeroSessao, 2 EEEEE (06000 success), 3 CCCC (second code), 4
 * mensagem, 5 cod, 6 mensagemSEFAZ, 7 arquivoCFeSAT (the signed CF-e, Base64), 8
 * timeStamp (yyyymmddHHMMSS), 9 chaveConsulta ("CFe" + 44 digits), 10
 * valorTotalCFe, 11 CPFCNPJValue, 12 assinaturaQRCODE; a refused sale has the
 * first 6.  Base64ToAscii then returns field 7 decoded.  A reply whose CF-e
 * cannot be decompressed keeps fields 1 to 6 only (the log says why).  Limit 8 s.
 * Further failure forms "%06d|9999|<message>" with nothing sent: zlib missing,
 * compression failed, the compressed sale larger than the request limit.
 * CodigoErro text: "Codigo: EEEEE.\n<mensagem>" in every case, with empty parts
 * for fields that could not be read ("Codigo: 9999.\n" after a time-out). */
TORVEX_EXPORT char* TORVEX_API EnviarDadosVenda(int session, const char* activation_code,
                                                const char* sale_xml);
/* Cancels the last sale: access_key is its chaveConsulta ("CFe" + 44 digits),
 * cancellation_xml the cancellation CF-e.
 * Fields: the same 12 as EnviarDadosVenda, 7 the cancellation CF-e (Base64); a
 * refusal has the first 6.  Base64ToAscii then returns field 7 decoded (when the
 * response holds "7000", that is after a success).  Limit 10 s.
 * CodigoErro text: "Codigo: EEEEE.\n<mensagem>" whatever the code, when fields
 * 2 to 4 were all read. */
TORVEX_EXPORT char* TORVEX_API CancelarUltimaVenda(int session, const char* activation_code,
                                                   const char* access_key,
                                                   const char* cancellation_xml);
/* Is the SAT there and answering.
 * Fields: 1 numeroSessao, 2 EEEEE (08000 "SAT em opera\xE7\xE3o"), 3 mensagem,
 * 4 cod, 5 mensagemSEFAZ.  Limit 2 s.
 * CodigoErro text: the whole response, if the code is 0 and it is shorter than
 * 800 characters. */
TORVEX_EXPORT char* TORVEX_API ConsultarSAT(int session);
/* An end-to-end test sale, sent as plain text (not compressed).
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ, 6
 * arquivoCFeBase64, 7 timeStamp, 8 numDocFiscal, 9 chaveConsulta.  Limit 20 s.
 * CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API TesteFimAFim(int session, const char* activation_code,
                                            const char* sale_xml);
/* The SAT's operating status.
 * Fields: 1 numeroSessao, 2 EEEEE (10000 success), 3 mensagem, 4 cod, 5
 * mensagemSEFAZ, 6 NSERIE (serial number), 7 TIPO_LAN, 8 LAN_IP, 9 LAN_MAC, 10
 * LAN_MASK, 11 LAN_GW, 12 LAN_DNS_1, 13 LAN_DNS_2, 14 STATUS_LAN, 15
 * NIVEL_BATERIA, 16 MT_TOTAL, 17 MT_USADA, 18 DH_ATUAL, 19 VER_SB, 20
 * VER_LAYOUT, 21 ULTIMO_CF-e-SAT, 22 LISTA_INICIAL, 23 LISTA_FINAL, 24 DH_CFe,
 * 25 DH_ULTIMA, 26 CERT_EMISSAO, 27 CERT_VENCIMENTO, 28 ESTADO_OPERACAO (0
 * unblocked, 1 blocked by SEFAZ, 2 by the taxpayer, 3 autonomously, 4 for
 * deactivation); dates may be empty or all zeros.  Limit 2 s.
 * CodigoErro text: empty (nothing is read), or the failed write's text. */
TORVEX_EXPORT char* TORVEX_API ConsultarStatusOperacional(int session,
                                                          const char* activation_code);
/* The reply the SAT gave to the command of session_to_look_up (sent with at
 * least six digits), whole: that command's fields and code; or its own five
 * fields (11003 "Sess\xE3o n\xE3o existe").  Limit 20 s.
 * CodigoErro text: empty (nothing is read), or the failed write's text. */
TORVEX_EXPORT char* TORVEX_API ConsultarNumeroSessao(int session, const char* activation_code,
                                                     int session_to_look_up);
/* The last fiscal session: what became of the last sale or cancellation, for
 * a POS that lost its reply (a crash, a time-out).  Sent as the wire name
 * "ConsultarUltimaSessaoFiscal" with activation_code as its parameter text, as
 * the other commands are (the device's own documents give no wire form).
 * Fields: the stored reply of the last sale (06000) or cancellation (07000),
 * the 12 fields of EnviarDadosVenda and CancelarUltimaVenda, unchanged; or
 * five fields: 19003 "N\xE3o existe sess\xE3o fiscal" (none yet), 19001 wrong
 * activation code, 19002 not activated, 19098 busy, 19099 unknown error.
 * Base64ToAscii then returns field 7 decoded, when field 2 is 06000 or 07000
 * and there are at least seven fields; otherwise an empty text.  Limit 20 s.
 * CodigoErro text: empty (nothing is read), or the failed write's text. */
TORVEX_EXPORT char* TORVEX_API ConsultarUltimaSessaoFiscal(int session,
                                                           const char* activation_code);
/* Sets up the SAT's network interface from network_xml.
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ.
 * Limit 20 s.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API ConfigurarInterfaceDeRede(int session, const char* activation_code,
                                                         const char* network_xml);
/* Links the SAT to the software house: cnpj_values, 28 digits (the software
 * house's CNPJ, then the taxpayer's); signature, their signature in Base64.
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ.
 * Limit 15 min.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API AssociarAssinatura(int session, const char* activation_code,
                                                  const char* cnpj_values,
                                                  const char* signature);
/* Updates the SAT's software.
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ.
 * Limit 30 min.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API AtualizarSoftwareSAT(int session, const char* activation_code);
/* The SAT's own log.
 * Fields: 1 numeroSessao, 2 EEEEE (15000 success), 3 mensagem, 4 cod, 5
 * mensagemSEFAZ, 6 the log in Base64 (lines "yyyymmddhhmmss|SAT|info|text").
 * Base64ToAscii then returns field 6 decoded (when the response holds "15000").
 * Limit 20 s.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", whatever the code. */
TORVEX_EXPORT char* TORVEX_API ExtrairLogs(int session, const char* activation_code);
/* Blocks the SAT.
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ.
 * Limit 5 min.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API BloquearSAT(int session, const char* activation_code);
/* Unblocks the SAT.
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ.
 * Limit 20 s.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API DesbloquearSAT(int session, const char* activation_code);
/* Changes the activation code.  activation_code: the current code, or the
 * emergency code with option 2 (option 1: the regular code); new_code twice.
 * Sent to the SAT as "TrocarCodigoDeAtivacaoSAT".
 * Fields: 1 numeroSessao, 2 EEEEE, 3 mensagem, 4 cod, 5 mensagemSEFAZ.
 * Limit 2 min.  CodigoErro text: "Codigo: EEEEE.\n<mensagem>", if the code is 0. */
TORVEX_EXPORT char* TORVEX_API TrocarCodigoDeAtivacao(int session, const char* activation_code,
                                                      int option, const char* new_code,
                                                      const char* new_code_confirmation);

/* ---- Diagnostics, session numbers and the decoded document -------------- */

/* Copies the last-error record into record, an area of at least
 * TORVEX_ERROR_RECORD_SIZE (804) bytes: a 32-bit little-endian code (0 no error,
 * 1 the port could not be opened, 32769 the write to the port failed), then an
 * 800-byte zero-terminated text (Windows-1252).  Changes nothing.  Returns
 * record; null for a null record. */
TORVEX_EXPORT char* TORVEX_API CodigoErro(char* record /* at least 804 bytes */);
/* Switches logging on to this file (appended to, each entry a time stamp and a
 * text; the activation code masked), or off with an empty text or null.  A name
 * of 100 characters or more is refused and the previous name kept.  Without a
 * call, a sattavio.ini in the current directory may switch it on (GeraArqLog=1,
 * NomeArqLog=<file>).  The log holds the sales' XML and CF-e: keep it private. */
TORVEX_EXPORT void TORVEX_API ArquivoLog(const char* log_file_name);
/* A new session number, 0 to 33,767, never one of the last 100 handed out (the
 * probes of GetMapaPortasSAT included). */
TORVEX_EXPORT int TORVEX_API GeraNumeroSessao(void);
/* The document decoded from the last EnviarDadosVenda or CancelarUltimaVenda
 * (field 7) or ExtrairLogs (field 6), zero-terminated; an empty text when that
 * call failed or none was made.  The buffer (2 MB) belongs to the library and
 * stays valid until the next of those three functions; never free it. */
TORVEX_EXPORT char* TORVEX_API Base64ToAscii(void);

#ifdef __cplusplus
}
#endif

#endif /* TORVEX_H */
