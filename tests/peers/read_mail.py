"""Reads a mail file with Python's email package in strict mode and prints
what a reader would show, as one JSON object: subject, from/to/cc/reply_to
(lists of [display name, address]), message_id, mime_version, content_type,
charset, cte, text (the text part decoded, LF line ends) and defects (every
defect the parser noted in the message or a header). A mail the strict parser
refuses gives {"error": reason}.
"""
import email
import email.policy
import json
import sys


def addresses(header):
    if header is None:
        return []
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        msg = email.message_from_bytes(data, policy=email.policy.strict)
        defects = [repr(d) for d in msg.defects]
        for name, value in msg.items():
            defects += ["%s: %r" % (name, d) for d in getattr(value, "defects", ())]
        part = msg.get_body(("plain",))
        result = {
            "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
            "from": addresses(msg["From"]),
            "to": addresses(msg["To"]),
            "cc": addresses(msg["Cc"]),
            "reply_to": addresses(msg["Reply-To"]),
            "message_id": str(msg["Message-ID"]) if msg["Message-ID"] else None,
            "mime_version": str(msg["MIME-Version"]) if msg["MIME-Version"] else None,
            "content_type": part.get_content_type() if part else None,
            "charset": part.get_content_charset() if part else None,
            "cte": part.get("Content-Transfer-Encoding", "") if part else None,
            "text": part.get_content().replace("\r\n", "\n") if part else None,
            "defects": defects,
        }
    except Exception as e:  # the strict parser raises on the first defect
        result = {"error": "%s: %s" % (type(e).__name__, e)}
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
