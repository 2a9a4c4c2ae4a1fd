#!/usr/bin/env python3
"""Reports a page view and an event through the library's C interface
(include/tracker/tracker_c.h) with ctypes: an example of a host written in
another language.

    report_ctypes.py --library PATH [--page NAME] [--label TEXT] [--linger SECONDS]

The tracker reads install.cfg beside the program that loaded the library,
here the Python interpreter (a copy of it in a virtual environment made with
`python3 -m venv --copies`, say, or a frozen application's executable).

Texts cross as NUL-terminated UTF-16: on Windows that is ctypes.c_wchar_p;
elsewhere wchar_t has 32 bits, so the text is encoded to UTF-16 and passed as
a buffer of char16_t units.
"""
import argparse
import ctypes
import sys
import time

RkWCharPointer = ctypes.c_void_p  # const RkWChar*


def rk_text(text):
    """A Python str as the library's UTF-16 text (keep the result alive
    while the call runs)."""
    if ctypes.sizeof(ctypes.c_wchar) == 2:
        return ctypes.c_wchar_p(text)
    data = text.encode("utf-16-le") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


def load(path):
    """The library with the C functions' signatures declared."""
    lib = ctypes.CDLL(path)
    signatures = {
        "GetGAInstance": (ctypes.c_void_p, []),
        "DestroyGAInstance": (None, []),
        "GAGetVersion": (ctypes.c_uint32, []),
        "GAIsEnabled": (ctypes.c_bool, []),
        "GASetEnabled": (ctypes.c_bool, [ctypes.c_bool]),
        "GATrackAppView": (ctypes.c_bool, []),
        "GASetModulePath": (ctypes.c_bool, [RkWCharPointer]),
        "GASuppressKeepAlive": (ctypes.c_bool, [ctypes.c_bool]),
        "GASetAuxiliaryFlag": (ctypes.c_bool, [ctypes.c_bool]),
        "GATrackEvent": (ctypes.c_bool, [RkWCharPointer] * 5 + [ctypes.c_bool]),
        "GATrackPageView": (ctypes.c_bool, [RkWCharPointer]),
        "GATrackPurchase": (ctypes.c_bool, [ctypes.c_void_p, RkWCharPointer, ctypes.c_double,
                                            RkWCharPointer, ctypes.c_int32]),
        "GASetProductTrackingName": (ctypes.c_bool, [RkWCharPointer]),
        "GATrackException": (ctypes.c_bool, [RkWCharPointer] * 3 + [ctypes.c_bool]),
        "GARegisterInstall": (ctypes.c_bool, []),
        "GAUnregisterInstall": (ctypes.c_bool, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def as_pointer(text):
    return ctypes.cast(text, ctypes.c_void_p)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--page", default="Python Start")
    parser.add_argument("--label", default="ctypes")
    parser.add_argument("--linger", type=float, default=3.0,
                        help="seconds to let the tracking thread send before the stop")
    options = parser.parse_args()

    lib = load(options.library)
    if lib.GAGetVersion() != 0x03050000:
        sys.exit("unexpected interface version %#x" % lib.GAGetVersion())
    if not lib.GetGAInstance():
        sys.exit("the tracker could not be made")
    if not lib.GAIsEnabled():
        print("tracking is off (no install.cfg beside %s?)" % sys.executable)

    page = rk_text(options.page)
    texts = [rk_text(t) for t in ("Python", "Report", options.label, "1", "")]
    ok = lib.GATrackPageView(as_pointer(page))
    ok = lib.GATrackEvent(*[as_pointer(t) for t in texts], False) and ok
    # DestroyGAInstance drops what is still queued.
    time.sleep(options.linger)
    lib.DestroyGAInstance()
    if not ok or lib.GATrackPageView(as_pointer(page)):
        sys.exit("the tracker did not take the calls as documented")
    print("python host reported %s" % options.page)


if __name__ == "__main__":
    main()
