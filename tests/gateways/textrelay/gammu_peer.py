"""python3-gammu as the reference SMS codec for the textrelay tests.

encode-deliver: a JSON list of cases on stdin, one SMS-DELIVER PDU (hex)
per line on stdout. decode-submit: hex PDUs one a line on stdin, one JSON
object a line on stdout.
"""
import datetime
import json
import sys

import gammu


def deliver(case):
    sms = {
        'Folder': 0, 'Location': 0, 'Memory': 'SM', 'State': 'UnRead', 'Class': -1,
        'Type': 'Deliver', 'Number': case['number'],
        'SMSC': {'Number': '+48602951111', 'Location': 0, 'Validity': 'Max'},
        'DateTime': datetime.datetime(2024, 5, 6, 7, 8, 9),
    }
    coding = case.get('coding', '7bit')
    if coding == '8bit':
        sms['Coding'] = '8bit'
        sms['Text'] = bytes.fromhex(case['text'])
    else:
        sms['Text'] = case['text']
        if coding == 'ucs2':
            sms['Coding'] = 'Unicode_No_Compression'
    udh = case.get('udh')
    if udh:
        ref, parts, n = udh['ref'], udh['parts'], udh['n']
        if udh['bits'] == 16:
            sms['UDH'] = {'Type': 'ConcatenatedMessages16bit', 'ID16bit': ref, 'PartNumber': n,
                          'AllParts': parts, 'Text': bytes([6, 8, 4, ref >> 8, ref & 255, parts, n])}
        else:
            sms['UDH'] = {'Type': 'ConcatenatedMessages', 'ID8bit': ref, 'PartNumber': n,
                          'AllParts': parts, 'Text': bytes([5, 0, 3, ref, parts, n])}
    return gammu.EncodePDU(sms, Layout='Deliver').hex().upper()


def main():
    mode = sys.argv[1]
    if mode == 'encode-deliver':
        for case in json.load(sys.stdin):
            print(deliver(case))
    elif mode == 'decode-submit':
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            sms = gammu.DecodePDU(bytes.fromhex(line))
            print(json.dumps({'number': sms['Number'], 'text': sms['Text'], 'coding': sms['Coding'],
                              'type': sms['Type']}))


main()
