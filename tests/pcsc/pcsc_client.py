#!/usr/bin/env python3
"""A PC/SC client for the bridge's tests, through pyscard (Debian's
python3-pyscard), as a script of the card world would use the emulator.

  pcsc_client.py wait N present|absent   waits (at most 100 looks a tenth of
                                         a second each) until reader N has a
                                         card, or none; prints the state
  pcsc_client.py transmit N APDU...      one connection to reader N, each APDU
                                         (hex) sent, each response printed in
                                         hex, one a line
  pcsc_client.py removal N APDU          connects to reader N, sends APDU,
                                         prints "connected", then waits (as
                                         wait) until the card is gone and
                                         prints "removed" and what a transmit
                                         on the old connection says

  pcsc_client.py hold N APDU FILE        connects to reader N, sends APDU and
                                         prints its response; waits (as wait)
                                         for FILE to be there, sends APDU again
                                         on the same connection and prints what
                                         that gives

Exit status 0 when it got what it waited for, 1 otherwise.
"""
import os
import sys
import time

from smartcard.scard import (SCARD_E_TIMEOUT, SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1,
                             SCARD_S_SUCCESS, SCARD_SCOPE_USER, SCARD_SHARE_SHARED,
                             SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE, SCardConnect,
                             SCardEstablishContext, SCardGetErrorMessage, SCardGetStatusChange,
                             SCardListReaders, SCardReleaseContext, SCardTransmit)

LOOKS = 100
LOOK_MS = 100


def reader(context, n):
    rv, readers = SCardListReaders(context, [])
    if rv != SCARD_S_SUCCESS or n >= len(readers):
        sys.exit("no reader %d (%s)" % (n, SCardGetErrorMessage(rv)))
    return readers[n]


def wait(context, name, present):
    state = SCARD_STATE_UNAWARE
    for _ in range(LOOKS):
        rv, states = SCardGetStatusChange(context, LOOK_MS, [(name, state)])
        if rv not in (SCARD_S_SUCCESS, SCARD_E_TIMEOUT):
            sys.exit("SCardGetStatusChange: " + SCardGetErrorMessage(rv))
        state = states[0][1]
        if bool(state & SCARD_STATE_PRESENT) == present:
            return True
    return False


def connect(context, name):
    rv, card, protocol = SCardConnect(context, name, SCARD_SHARE_SHARED,
                                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
    if rv != SCARD_S_SUCCESS:
        sys.exit("SCardConnect: " + SCardGetErrorMessage(rv))
    return card, protocol


def transmit(card, apdu):
    card, protocol = card
    rv, response = SCardTransmit(card, protocol, list(bytes.fromhex(apdu)))
    if rv != SCARD_S_SUCCESS:
        return None, SCardGetErrorMessage(rv)
    return bytes(response).hex().upper(), None


def main(argv):
    rv, context = SCardEstablishContext(SCARD_SCOPE_USER)
    if rv != SCARD_S_SUCCESS:
        sys.exit("SCardEstablishContext: " + SCardGetErrorMessage(rv))
    try:
        what, name = argv[1], reader(context, int(argv[2]))
        if what == "wait":
            present = argv[3] == "present"
            ok = wait(context, name, present)
            print(argv[3] if ok else "still " + ("absent" if present else "present"))
            return 0 if ok else 1
        card = connect(context, name)
        if what == "transmit":
            for apdu in argv[3:]:
                response, error = transmit(card, apdu)
                print(response if response is not None else "error: " + error, flush=True)
            return 0
        if what == "removal":
            response, error = transmit(card, argv[3])
            print("connected " + (response if response is not None else error), flush=True)
            if not wait(context, name, False):
                print("still present")
                return 1
            response, error = transmit(card, argv[3])
            print("removed; transmit: " + (error if response is None else response), flush=True)
            return 0
        if what == "hold":
            response, error = transmit(card, argv[3])
            print(response if response is not None else "error: " + error, flush=True)
            for _ in range(LOOKS):
                if os.path.exists(argv[4]):
                    break
                time.sleep(LOOK_MS / 1000)
            response, error = transmit(card, argv[3])
            print(response if response is not None else "error: " + error, flush=True)
            return 0
        sys.exit("unknown request " + what)
    finally:
        SCardReleaseContext(context)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
