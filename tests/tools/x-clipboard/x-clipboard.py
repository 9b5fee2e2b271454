#!/usr/bin/env python3
"""Prints the text the X clipboard holds (the CLIPBOARD selection as UTF-8), as a program
asking to paste gets it; nothing, and status 1, when no program owns the clipboard.

    x-clipboard.py

Uses libX11 through ctypes, as x-close.py does."""
import ctypes
import ctypes.util
import sys
import time

SELECTION_NOTIFY = 31
ANY_PROPERTY_TYPE = 0


class XSelectionEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("requestor", ctypes.c_ulong),
        ("selection", ctypes.c_ulong),
        ("target", ctypes.c_ulong),
        ("property", ctypes.c_ulong),
        ("time", ctypes.c_ulong),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xselection", XSelectionEvent), ("pad", ctypes.c_long * 24)]


def main():
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                     ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("x-clipboard: no X display")
    clipboard = x.XInternAtom(display, b"CLIPBOARD", 0)
    if not x.XGetSelectionOwner(display, clipboard):
        return 1
    utf8 = x.XInternAtom(display, b"UTF8_STRING", 0)
    into = x.XInternAtom(display, b"X_CLIPBOARD_TEXT", 0)
    window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    x.XConvertSelection(display, clipboard, utf8, into, window, 0)
    event = XEvent()
    # The owner answers at once; the limit only keeps a program that never answers from
    # hanging the test.
    end = time.monotonic() + 30
    while True:
        if x.XPending(display):
            x.XNextEvent(display, ctypes.byref(event))
            if event.type == SELECTION_NOTIFY:
                break
        elif time.monotonic() > end:
            sys.exit("x-clipboard: the clipboard's owner did not answer")
        else:
            time.sleep(0.05)
    if not event.xselection.property:
        return 1
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    x.XGetWindowProperty(display, window, into, 0, 1 << 24, 1, ANY_PROPERTY_TYPE, ctypes.byref(kind),
                         ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    if data.value:
        sys.stdout.buffer.write(ctypes.string_at(data.value, count.value))
        x.XFree(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
