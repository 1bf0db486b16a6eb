#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/<target>/.

Each seed is a real frame, reply, ini text, sysfs tree or request, in the input
form that the target's .cpp file describes.  Run it again after changing a form;
the files are committed, so the fuzz runs and the seed regression need no Python.
"""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def le16(v):
    return struct.pack("<H", v)


def le32(v):
    return struct.pack("<I", v)


def text(b):  # le16 length, then the bytes
    return le16(len(b)) + b


def short(b):  # a byte count, then the bytes
    assert len(b) < 256
    return bytes([len(b)]) + b


def cp1252(s):
    return s.encode("cp1252")


def reply_frame(payload, control=1):
    """control | seq | 0 0 0 | value | length | payload | checksum"""
    frame = bytes([control, 7, 0, 0, 0]) + le32(0) + le32(len(payload)) + payload
    return frame + bytes([sum(frame[1:]) & 0xFF])


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# The signed document a sale reply carries, and its compressed part.
CFE = cp1252('<CFe><infCFe Id="CFe35160361099008000141599000004019000001234567"><ide>'
             '<cUF>35</cUF></ide><total><vCFe>2.00</vCFe></total></infCFe></CFe>')
CFE_FIELDS = (__import__("base64").b64encode(CFE) + b"|20160305090402|"
              b"CFe35160361099008000141599000004019000001234567|2.00||"
              + b"Q" * 344)
SALE_FIELDS = cp1252("000123|06000|0000|Emitido com sucesso + conte\xfado notas.|||")


def collect_reply():
    session = le16(123) + b"\x00"  # session 123
    sat_ok = cp1252("08000|SAT em opera\xe7\xe3o||")

    def own_frame(kind, payload, ms_byte=1, which=None):  # kind 0 this session, 1 another
        tag = 0x40 | kind
        return bytes([tag]) + (le16(which) if kind == 1 else b"") + text(payload) + bytes([ms_byte])

    write("collect_reply", "consultar_sat", b"\x00" + session + own_frame(0, sat_ok))
    # A late reply of the previous session, then this one's, in one read.
    write("collect_reply", "late_reply_same_read",
          b"\x00" + session + b"\x01" + le16(1000) + text(sat_ok) + b"\x00" + text(sat_ok))
    # The late reply alone in the first read, silence, then this one's reply.
    write("collect_reply", "late_reply_then_own",
          b"\x00" + session + own_frame(1, sat_ok, 10, which=7) + b"\x04" + le16(1500)
          + own_frame(0, sat_ok))
    # A reply of 20 bytes a read that goes on past the limit of 2 s.
    write("collect_reply", "reply_dripping_across_limit",
          b"\x00" + session + b"\xc0" + text(sat_ok * 3) + b"\x13" + b"\x14")
    # Declares a megabyte, then one byte every 40 ms.
    write("collect_reply", "chattering_device",
          b"\x04" + session + short(b"x") + b"\x14"
          + b"\x62" + text(b"000123|08000|") + le32(1000000) + b"\x01")
    # Noise that never stops, before the request and after it; the reply never comes.
    write("collect_reply", "chattering_before_request", b"\x0c" + session + short(b"\x00") + b"\x00")
    # Another session's reply again and again, every 100 ms.
    write("collect_reply", "other_session_forever",
          b"\x04" + session + short(reply_frame(b"000122|" + sat_ok)) + b"\x50")
    # ConsultarNumeroSessao(445): the stored reply of session 445 answers it.
    write("collect_reply", "consultar_numero_sessao",
          b"\x10" + session + le16(445) + b"\x00" + b"\x46" + text(SALE_FIELDS[7:]) + b"\x01")
    # A whole sale reply with its compressed document, limit 8 s, in reads of 256 bytes.
    stream = zlib.compress(CFE_FIELDS, 2)
    sale = SALE_FIELDS[7:] + le32(len(stream)) + stream
    write("collect_reply", "sale_reply", b"\x03" + session + b"\xc0" + text(sale) + b"\xff" + b"\x02")
    # ConsultarUltimaSessaoFiscal: the stored sale of session 500 answers it; a late
    # compressed sale of session 122 before it does not.
    write("collect_reply", "last_fiscal_session",
          b"\x10" + session + b"\x00\x00\x00" + b"\x42" + text(b"000500|" + SALE_FIELDS[7:]) + b"\x01")
    write("collect_reply", "last_fiscal_session_after_late_sale",
          b"\x13" + session + b"\x00\x00\x00" + b"\x42" + text(b"000122|" + sale) + b"\x01"
          + b"\x42" + text(b"000500|" + SALE_FIELDS[7:]) + b"\x01")
    # A stale frame waiting before the request (the drain takes it), then the reply.
    write("collect_reply", "stale_frame_before_request",
          b"\x00" + session + b"\x05" + b"\x41" + le16(5) + text(sat_ok) + b"\x01" + b"\x05"
          + own_frame(0, sat_ok))
    # A NAK frame, a frame with a bad checksum, raw noise.
    write("collect_reply", "nak_frame", b"\x00" + session + b"\x48" + text(b"") + b"\x15" + b"\x01")
    write("collect_reply", "checksum_off", b"\x00" + session + b"\x50" + text(sat_ok) + b"\x01")
    write("collect_reply", "noise_then_reply",
          b"\x00" + session + b"\x43" + text(b"\xff\x00\x01garbage") + b"\x01" + own_frame(0, sat_ok))
    # Stray bytes, then the reply, in reads of 7 bytes: a device restarting.
    write("collect_reply", "stray_then_reply",
          b"\x20" + session + text(b"~SAT boot reset\r\n\xff\xfe" * 2) + text(sat_ok) + b"\x06")
    write("collect_reply", "zeros_then_reply",
          b"\x20" + session + text(b"\x00" * 20) + text(sat_ok) + b"\xff")
    # A reply whose payload holds a whole frame of its own, arriving in reads of 4.
    write("collect_reply", "frame_inside_the_reply",
          b"\x20" + session + text(b"~~~") + text(b"08000|" + reply_frame(b"000777|x") + b"|") + b"\x03")
    # A damaged frame (a bit flipped) with nothing after it, and then its repeat.
    damaged = bytearray(reply_frame(cp1252("000123|") + sat_ok))
    damaged[13 + 8] ^= 1
    write("collect_reply", "bit_flipped", b"\x00" + session + b"\x43" + text(bytes(damaged)) + b"\x01")
    write("collect_reply", "bit_flipped_then_repeat",
          b"\x00" + session + b"\x03" + text(bytes(damaged)) + own_frame(0, sat_ok))
    # A device that takes the request in 20 s, for a limit of 2 s: the write runs out.
    write("collect_reply", "write_never_taken", b"\x40" + session + le16(10000) + own_frame(0, sat_ok))
    # ... and one that takes it in 1 s: the reply still comes in time.
    write("collect_reply", "write_taken_slowly", b"\x40" + session + le16(500) + own_frame(0, sat_ok))
    # A late reply of 1.4 MB, then this session's of 1 MB, in reads of 64 KiB.
    write("collect_reply", "late_megabytes_then_reply",
          b"\x80" + session + le16(58334) + le16(62500) + text(sat_ok) + b"\x3f")
    # A payload whose first field is not a number.
    write("collect_reply", "first_field_not_a_number",
          b"\x00" + session + b"\x42" + text(b"ERRO|123|x") + b"\x01")


def status_reading():
    seeds = {
        "consultar_sat": b"\x00" + cp1252("000123|08000|SAT em opera\xe7\xe3o||"),
        "sale_emitted": b"\x03" + SALE_FIELDS + b"PENGZT4=|20160305090402",
        "sale_validation_error": b"\x03" + cp1252(
            "000123|06010|1258|Data/hora inv\xe1lida. Problemas com o rel\xf3gio interno do "
            "SAT-CF-e|||"),
        "session_missing": b"\x02" + cp1252("000123|11003|Sess\xe3o n\xe3o existe||"),
        "timeout_form": b"\x00" + cp1252("000123|9999|Timeout de comunica\xe7\xe3o"),
        "empty_code": b"\x00" + b"000123||SAT em operacao||",
        "code_too_long": b"\x06\x04" + b"000123|08000|SAT em operacao||",
        "port_failure": b"\x00" + b"Erro ao tentar abrir a porta",
    }
    for name, data in seeds.items():
        write("status_reading", name, data)


def base64_decoder():
    import base64
    seeds = {
        "sale_document": b"\x00" + CFE_FIELDS,
        "line_ends": b"\x00" + base64.encodebytes(CFE * 2) + b"|15000",
        "cut_by_capacity": b"\x05" + b"U0FUIGVtIG9wZXJh5+Nv",
        "padding": b"\x00" + b"QUJD QUI= QQ==",
        "log_lines": b"\x00" + base64.b64encode(
            b"20160305090402|SAT|info|Inicio do log\n20160305090403|SAT|info|Fim\n") + b"|",
        "empty_field": b"\x00" + b"|QUJD",
    }
    for name, data in seeds.items():
        write("base64_decoder", name, data)


def log_configuration():
    ini = b"[Geral]\r\nGeraArqLog=1\r\nNomeArqLog=sat.log\r\n"
    entries = short(b"000123|ConsultarSAT") + short(b"000123|08000|SAT em operacao||") + \
        short(b"linha 1\nlinha 2\n")
    time = b"".join(le32(v) for v in (2016, 3, 5, 9, 4, 2, 45))
    seeds = {
        "logging_on": b"\x01" + text(ini) + entries,
        "logging_off": b"\x01" + text(b"GeraArqLog=0\r\nNomeArqLog=sat.log\r\n") + entries,
        "blanks_and_path": b"\x01" + text(b"GeraArqLog= 1\nNomeArqLog=  C:\\SAT\\logs\\sat log.txt\n")
        + entries,
        "name_set_first": b"\x03" + short(b"ArquivoLog.txt") + text(ini) + entries,
        "time_stamp": b"\x05" + time + text(ini) + entries,
        "name_too_long": b"\x01" + text(b"GeraArqLog=1\nNomeArqLog=" + b"n" * 120 + b"\n") + entries,
        "key_past_first_kilobyte": b"\x01" + text(b";" * 1010 + b"\nGeraArqLog=1\nNomeArqLog=late.log\n")
        + entries,
        "no_ini": b"\x00" + text(b"") + entries,
        "checksum_key_lines": b"\x01" + text(b"\xef\xbb\xbf;ConfereSomaResposta=0\r\n[ConfereSomaResposta]\r\n"
                                             b" ConfereSomaResposta = 0 \r\nPortaSAT=COM7\r\n") + entries,
    }
    for name, data in seeds.items():
        write("log_configuration", name, data)


def sale_reply():
    capacity = le16(4096 - 64)
    stream = zlib.compress(CFE_FIELDS, 2)
    seeds = {
        "emitted": b"\x01" + capacity + text(SALE_FIELDS) + le32(0x10) + text(CFE_FIELDS),
        "damaged_stream": b"\x09" + capacity + text(SALE_FIELDS) + le32(0x10) + text(CFE_FIELDS)
        + le16(40) + b"\xff",
        "cut_stream": b"\x11" + capacity + text(SALE_FIELDS) + le32(0x10) + text(CFE_FIELDS) + le16(60),
        "raw_stream": b"\x00" + capacity + text(SALE_FIELDS) + le32(len(stream)) + text(stream),
        "not_zlib": b"\x00" + capacity + text(SALE_FIELDS) + le32(1) + text(b"<CFe>not compressed"),
        "failure_nothing_follows": b"\x00" + capacity + text(
            cp1252("000123|06001|1999|C\xf3digo de ativa\xe7\xe3o inv\xe1lido|||")) + le32(0) + text(b""),
        # The whole stream fits the response, the text it holds does not.
        "text_does_not_fit": b"\x01" + le16(len(SALE_FIELDS) + 4 + len(stream) + 8 - 64)
        + text(SALE_FIELDS) + le32(0x10) + text(CFE_FIELDS),
    }
    for name, data in seeds.items():
        write("sale_reply", name, data)


def usb_sysfs():
    def device(vendor, product, serial, bcd=b"0100", cls=b"02", interfaces=b" 2", bus=True):
        attributes = [vendor, product, serial, bcd, cls, interfaces]
        mask = 0x40 if bus else 0
        out = b""
        for i, value in enumerate(attributes):
            if value is not None:
                mask |= 1 << i
                out += short(value + b"\n")
        return bytes([mask]) + out

    def interface(number, port=False, bus=True):
        flags = (1 if number is not None else 0) | (2 if port else 0) | (4 if bus else 0)
        return bytes([flags]) + (short(number + b"\n") if number is not None else b"")

    def tty(name, kind, dev=0, iface=0):
        return short(name) + bytes([kind, dev, iface])

    sat = device(b"0525", b"a4a7", b"900004019")
    seeds = {
        "sat_acm": b"\x01" + sat + b"\x01" + interface(b"00") + b"\x01" + tty(b"ttyACM0", 0),
        "composite_sat": b"\x01" + device(b"0525", b"a4a7", b"COMPOSITE1", cls=b"ef", interfaces=b" 3")
        + b"\x03" + interface(b"00") + interface(b"01") + interface(b"02")
        + b"\x01" + tty(b"ttyACM1", 0, 0, 2),
        "ftdi_usb_serial": b"\x01" + device(b"0403", b"6001", b"A50285BI") + b"\x01"
        + interface(b"00", port=True) + b"\x01" + tty(b"ttyUSB0", 1),
        "mix": b"\x02" + device(b"0525", b"a4a7", None, bcd=None) + b"\x01" + interface(b"00")
        + sat + b"\x01" + interface(b"00")
        + b"\x05" + tty(b"ttyACM0", 0, 0) + tty(b"ttyACM1", 0, 1) + tty(b"ttyS0", 3)
        + tty(b"tty0", 6) + tty(b"ttyGone", 4),
        "long_port_name": b"\x01" + sat + b"\x01" + interface(b"00") + b"\x01" + tty(b"ttyACM1234567", 0),
        "link_loop": b"\x01" + sat + b"\x01" + interface(b"00") + b"\x02" + tty(b"ttyACM0", 5)
        + tty(b"ttyACM1", 2),
    }
    for name, data in seeds.items():
        write("usb_sysfs", name, data)


def sim_request():
    sale_xml = cp1252("<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ>"
                      "</ide></infCFe></CFe>")
    stream = zlib.compress(sale_xml, 2)
    seeds = {
        "consultar_sat": b"\x00" + b"000123|ConsultarSAT",
        "consultar_numero_sessao": b"\x00" + b"000123|ConsultarNumeroSessao|123456789|445",
        "consultar_ultima_sessao_fiscal": b"\x00" + b"000123|ConsultarUltimaSessaoFiscal|123456789",
        "sale": b"\x00" + b"000123|EnviarDadosVenda|123456789|" + le32(len(stream)) + stream,
        "sale_cut_short": b"\x00" + b"000123|EnviarDadosVenda|123456789|" + le32(1000) + stream[:10],
        "sale_without_length": b"\x00" + b"000123|EnviarDadosVenda|123456789|\x01\x02",
        "ativar_fields": b"\x03" + b"000123|AtivarSAT|1|123456789|16716114000172|35",
        "no_bar": b"\x00" + b"garbage",
    }
    for name, data in seeds.items():
        write("sim_request", name, data)


def sim_sale():
    item = ('<det nItem="{n}"><prod><cProd>{n}</cProd><xProd>Caf\xe9</xProd><qCom>{q}</qCom>'
            '<vUnCom>{u}</vUnCom><indRegra>{r}</indRegra>{extra}</prod><imposto>'
            '<vItem12741>0.50</vItem12741><ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS>'
            '</ICMS00></ICMS><PIS><PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>0.0165</pPIS></PISAliq>'
            '</PIS></imposto></det>')
    basket = ("<CFe><infCFe versaoDadosEnt=\"0.08\"><ide><CNPJ>16716114000172</CNPJ>"
              "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>61099008000141</CNPJ><IE>1</IE></emit>"
              "<dest><CPF>12345678909</CPF></dest>"
              + item.format(n=1, q="2.0000", u="12.90", r="A", extra="<vDesc>0.80</vDesc>")
              + item.format(n=2, q="0.3500", u="39.90", r="T", extra="")
              + item.format(n=3, q="3.0000", u="2.50", r="A", extra="<vOutro>0.50</vOutro>")
              + "<total><DescAcrEntr><vDescSubtot>1.96</vDescSubtot></DescAcrEntr></total>"
              "<pgto><MP><cMP>01</cMP><vMP>30.00</vMP></MP><MP><cMP>03</cMP><vMP>20.00</vMP></MP>"
              "</pgto></infCFe></CFe>")
    seeds = {
        "basket": cp1252(basket),
        "surcharge": cp1252(basket.replace("vDescSubtot>1.96</vDescSubtot", "vAcresSubtot>1.00</vAcresSubtot")),
        "bare": b"<CFe><infCFe></infCFe></CFe>",
        "not_a_cfe": b"<NFe><infCFe/></NFe>",
    }
    for name, data in seeds.items():
        write("sim_sale", name, data)


if __name__ == "__main__":
    if os.path.isdir(CORPUS):
        shutil.rmtree(CORPUS)
    for make in (collect_reply, status_reading, base64_decoder, log_configuration, sale_reply,
                 usb_sysfs, sim_request, sim_sale):
        make()
