#!/usr/bin/env python3
"""Writes the committed seed corpus of the fuzz targets: fuzz/make_seeds.py

One small file per case that a person would write by hand; the input layouts
are described at the top of each target. Rerun after changing a layout.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

# Command lines: the first byte picks the lead bytes (0 none, 1 every byte
# from 0x80, 2 Shift-JIS), the rest is the line.
COMMAND_LINES = {
    "plain": b"\x00quorvane.exe 127.0.0.1",
    "default_server": b"\x00quorvane.exe",
    "empty_quotes_only": b'\x00quorvane.exe ""',
    "empty_quotes_before_host": b'\x00quorvane.exe "" time.example',
    "quoted_blanks": b'\x00"C:\\Program Files\\Quorvane\\quorvane.exe" "a host" b',
    "stretches_touch": b'\x00q a""b "x"y"z\tw',
    "unclosed_quote": b'\x00q "open to the end',
    "control_separators": b"\x00q\x01a\x1fb\x7fc",
    "nul_ends_line": b"\x00q first\x00second",
    "lead_byte_then_quote": b'\x02q \x81" x',
    "lead_byte_then_blank": b"\x01q \x80 \xe0",
    "lead_byte_at_end": b"\x02q a\x81",
}

# Connection inputs: 10 header bytes, then events.
def header(flags=0, wait=0, recv=0, limit=0, ticks=0, bias=0, connect=0):
    return struct.pack("<BBBBIbB", flags, wait, recv, limit, ticks, bias, connect)


def data(payload, delay=0):
    assert 1 <= len(payload) <= 8
    return struct.pack("<BH", len(payload) - 1, delay) + payload


def close(delay=0):
    return struct.pack("<BH", 0x80, delay)


def reset(code_index=0, delay=0):  # 0 and 1: 10054, 2: 10053, 3: 10058
    return struct.pack("<BH", 0xC0 | code_index, delay)


COUNT = bytes.fromhex("E93C7F00")  # 2024-01-01 00:00:00 UTC
PROBE = 1
CLOCK_FAILS = 2
NOT_NT = 4
TWICE = 8

CONNECTIONS = {
    "answer": header() + data(COUNT, 5) + close(1),
    "answer_in_two_pieces": header() + data(COUNT[:2], 100) + data(COUNT[2:], 100) + close(),
    "answer_byte_by_byte": header() + b"".join(data(COUNT[i:i + 1], 300) for i in range(4)),
    "eight_bytes": header() + data(COUNT + b"\xde\xad\xbe\xef", 3) + close(),
    "two_bytes_then_close": header() + data(COUNT[:2], 10) + close(10),
    "close_at_once": header() + close(),
    "silence": header(),
    "late_answer": header() + data(COUNT, 2500),
    "just_in_time": header() + data(COUNT[:1], 2000) + data(COUNT[1:], 2000),
    "count_zero": header() + data(b"\x00\x00\x00\x00", 1) + close(),
    "largest_count_slow": header() + data(b"\xff\xff\xff\xff", 2400) + close(),
    "next_era": header() + data(b"\x00\x00\x00\x01", 1) + close(),
    "last_of_next_era_slow": header() + data(b"\x7f\xff\xff\xff", 2400) + close(),
    "reset_after_two": header() + data(COUNT[:2], 1) + reset(0, 1),
    "aborted_after_two": header() + data(COUNT[:2], 1) + reset(2, 1),
    "shut_down_at_once": header() + reset(3, 1),
    "ticks_wrap": header(ticks=0xFFFFFF00) + data(COUNT, 801) + close(),
    "poll_ready": header(wait=1) + data(COUNT, 0),
    "poll_late": header(wait=1) + data(COUNT, 1),
    "small_receives": header(recv=1) + data(COUNT + b"\x01\x02", 7) + close(),
    "zone_ahead": header(bias=-9) + data(COUNT, 20) + close(),
    "clock_refused": header(flags=CLOCK_FAILS) + data(COUNT, 20) + close(),
    "not_nt": header(flags=NOT_NT) + data(COUNT, 20) + close(),
    "twice_with_leftovers": header(flags=TWICE) + data(COUNT + b"\x00\x01\x02", 700) + close(),
    "connect_refused": header(connect=1) + data(COUNT),
    "no_socket": header(connect=3) + data(COUNT),
    "probe_answer": header(flags=PROBE) + data(COUNT, 5) + close(1),
    "probe_empty": header(flags=PROBE) + close(),
    "probe_reset": header(flags=PROBE) + data(COUNT, 5) + reset(0, 5),
    "probe_too_long": header(flags=PROBE, limit=6) + data(COUNT + COUNT) + close(),
    "probe_read_timeout": header(flags=PROBE, wait=10) + data(COUNT, 100) + data(COUNT, 400),
}


# Address literals: each form of RFC 4291's text and the edges the parsers
# must agree with the C library on.
ADDRESSES = {
    "ipv4": b"192.0.2.1",
    "ipv4_leading_zero": b"192.0.2.01",
    "ipv4_part_too_big": b"192.0.2.256",
    "ipv6_full": b"2001:db8:0:0:0:0:0:1",
    "ipv6_compressed": b"2001:db8::1",
    "ipv6_loopback_bracketed": b"[::1]",
    "ipv6_embedded_ipv4": b"64:ff9b::192.0.2.1",
    "ipv6_mapped": b"::ffff:192.0.2.1",
    "ipv6_mapped_hex_bracketed": b"[::ffff:c000:201]",
    "ipv6_two_double_colons": b"1::2::3",
    "ipv6_zone": b"fe80::1%eth0",
    "ipv6_five_hex_digits": b"12345::",
    "nul_inside": b"::1\x00",
}


def write(directory, cases):
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        old.unlink()
    for name, content in cases.items():
        (directory / name).write_bytes(content)


write(HERE / "corpus" / "command_line_fuzzer", COMMAND_LINES)
write(HERE / "corpus" / "connection_fuzzer", CONNECTIONS)
write(HERE / "corpus" / "address_literal_fuzzer", ADDRESSES)
