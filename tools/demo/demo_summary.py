#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Summaries for the demo's lines, from torvex-cli --json and the decoded CF-e.

    demo_summary.py reply            one line from the JSON on standard input:
                                     the last call's status and message
    demo_summary.py field NAME       a named response field of that call
    demo_summary.py find             "SERIAL on PORT" for every SAT found
    demo_summary.py cfe FILE         access key, total and items of a signed CF-e
"""
import json
import sys
import xml.etree.ElementTree as ET


def last_call(document):
    calls = document.get("calls")
    return calls[-1] if calls else document


def reply(document):
    call = last_call(document)
    if call.get("outcome") == "transport-failure":
        return "no answer from the SAT: " + (call.get("message") or "(empty response)")
    line = "{} {}".format(call.get("status", ""), call.get("message", "")).strip()
    fields = call.get("fields", {})
    if "NSERIE" in fields:
        line += ": serial {}, software {}, state {}".format(
            fields["NSERIE"], fields.get("VER_SB", "?"), fields.get("ESTADO_OPERACAO", "?"))
    if "bytes" in document:
        line += " ({} bytes saved)".format(document["bytes"])
    return line


def local(tag):
    return tag.rsplit("}", 1)[-1]


def find_all(root, name):
    return [e for e in root.iter() if local(e.tag) == name]


def text_of(element, name):
    for e in element.iter():
        if local(e.tag) == name and e.text:
            return e.text.strip()
    return ""


def cfe(path):
    root = ET.parse(path).getroot()
    info = find_all(root, "infCFe")[0]
    lines = ["access key {}".format(info.get("Id", "?"))]
    items, total = [], 0.0
    for det in find_all(info, "det"):
        quantity = float(text_of(det, "qCom") or 0)
        price = float(text_of(det, "vUnCom") or 0)
        total += quantity * price
        items.append("item {}: {:g} x {} at {:.2f}".format(
            det.get("nItem", "?"), quantity, text_of(det, "xProd"), price))
    stated = text_of(info, "vCFe")
    lines.append("total {}".format(stated if stated else "{:.2f} (from the items)".format(total)))
    return lines + items


def main():
    what = sys.argv[1]
    if what == "cfe":
        print("\n".join(cfe(sys.argv[2])))
        return
    document = json.load(sys.stdin)
    if what == "reply":
        print(reply(document))
    elif what == "field":
        print(last_call(document).get("fields", {}).get(sys.argv[2], ""))
    elif what == "find":
        sats = document.get("sats", [])
        print(", ".join("{} on {}".format(s["serial"], s["port"]) for s in sats) or "no SAT found")


if __name__ == "__main__":
    main()
