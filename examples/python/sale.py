#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A POS program's day in miniature, with ctypes: is the SAT there, its status,
a sale, the signed CF-e saved.

    python3 sale.py [--lib PATH] [--port N] SALE_XML

The SAT is on COMN; without --port, on the port PortaSAT names in sattavio.ini
(the current folder) or TORVEX_PORTA, else on the one the library finds by the
SAT's USB identity.  The activation code comes from TORVEX_CODE (12345678 when
unset).  EsperaAntesDoEnvio=0 in that sattavio.ini drops the library's 100 ms
wait for a quiet line before each request.  Linux loads
libtorvex.so with CDLL; Windows loads torvex.dll with WinDLL (every export is
__stdcall there).
"""
import argparse
import ctypes
import os
import sys

IS_WINDOWS = sys.platform == "win32"


def load(path):
    # A path with a folder in it is made absolute: Windows loads a DLL by a
    # relative path only from its search folders.
    if os.path.dirname(path):
        path = os.path.abspath(path)
    lib = (ctypes.WinDLL if IS_WINDOWS else ctypes.CDLL)(path)
    # Every char* result is read as an address, never as c_char_p: the texts
    # belong to the library (and GetPortaSAT's block to the caller, to free).
    for name in ("ConsultarSAT", "ConsultarStatusOperacional", "EnviarDadosVenda",
                 "Base64ToAscii", "CodigoErro"):
        getattr(lib, name).restype = ctypes.c_void_p
    lib.ConsultarSAT.argtypes = [ctypes.c_int]
    lib.ConsultarStatusOperacional.argtypes = [ctypes.c_int, ctypes.c_char_p]
    lib.EnviarDadosVenda.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    lib.CodigoErro.argtypes = [ctypes.c_char_p]
    lib.AbreSerialSAT.argtypes = [ctypes.c_int] * 5
    lib.GeraNumeroSessao.argtypes = []
    return lib


def text(address):
    """A response text: Windows-1252 bytes in the library's buffer, copied now."""
    return ctypes.string_at(address).decode("cp1252") if address else ""


SALE_FIELDS = ["numeroSessao", "EEEEE", "CCCC", "mensagem", "cod", "mensagemSEFAZ",
               "arquivoCFeSAT", "timeStamp", "chaveConsulta", "valorTotalCFe",
               "CPFCNPJValue", "assinaturaQRCODE"]
STATUS_FIELDS = ["numeroSessao", "EEEEE", "mensagem", "cod", "mensagemSEFAZ", "NSERIE",
                 "TIPO_LAN", "LAN_IP", "LAN_MAC", "LAN_MASK", "LAN_GW", "LAN_DNS_1",
                 "LAN_DNS_2", "STATUS_LAN", "NIVEL_BATERIA", "MT_TOTAL", "MT_USADA",
                 "DH_ATUAL", "VER_SB", "VER_LAYOUT", "ULTIMO_CF-e-SAT", "LISTA_INICIAL",
                 "LISTA_FINAL", "DH_CFe", "DH_ULTIMA", "CERT_EMISSAO", "CERT_VENCIMENTO",
                 "ESTADO_OPERACAO"]


def fields(response, names):
    """The response's fields by name; a reply that is not the device's (the port
    did not open, a time-out: "NNNNNN|9999|message") keeps only what it has."""
    return dict(zip(names, response.split("|")))


def device_answered(response):
    parts = response.split("|")
    return len(parts) > 1 and len(parts[1]) == 5 and parts[1].isdigit()


def error_record(lib):
    record = ctypes.create_string_buffer(804)
    lib.CodigoErro(record)
    code = int.from_bytes(record.raw[:4], "little", signed=True)
    return code, record.raw[4:].split(b"\0", 1)[0].decode("cp1252")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lib", default="torvex.dll" if IS_WINDOWS else "libtorvex.so")
    parser.add_argument("--port", type=int, help="the SAT's COM port number")
    parser.add_argument("sale_xml")
    args = parser.parse_args()
    code = (os.environ.get("TORVEX_CODE") or "12345678").encode("ascii")

    lib = load(args.lib)
    if args.port is not None:
        lib.AbreSerialSAT(args.port, 0, 0, 0, 0)

    consult = text(lib.ConsultarSAT(lib.GeraNumeroSessao()))
    if not device_answered(consult):
        print("no answer from the SAT:", consult or "(empty response)")
        return 2
    print("ConsultarSAT:", " ".join(consult.split("|")[1:3]))

    status = fields(text(lib.ConsultarStatusOperacional(lib.GeraNumeroSessao(), code)),
                    STATUS_FIELDS)
    print("serial number {NSERIE}, software {VER_SB}, state {ESTADO_OPERACAO}".format(
        **{k: status.get(k, "?") for k in ("NSERIE", "VER_SB", "ESTADO_OPERACAO")}))

    with open(args.sale_xml, "rb") as f:
        sale_xml = f.read()  # UTF-8, sent byte for byte
    sale = fields(text(lib.EnviarDadosVenda(lib.GeraNumeroSessao(), code, sale_xml)),
                  SALE_FIELDS)
    last_error = error_record(lib)
    print("EnviarDadosVenda: {} {}".format(sale.get("EEEEE"), sale.get("mensagem")))
    print("last error {}: {!r}".format(*last_error))
    if sale.get("EEEEE") != "06000":
        return 1
    print("access key {chaveConsulta}, total {valorTotalCFe}, issued {timeStamp}".format(**sale))

    cfe = ctypes.string_at(lib.Base64ToAscii())  # the signed CF-e: UTF-8 XML
    with open("cfe.xml", "wb") as f:
        f.write(cfe)
    print("signed CF-e saved to cfe.xml ({} bytes)".format(len(cfe)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
