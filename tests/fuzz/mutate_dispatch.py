#!/usr/bin/env python3
"""Drives glimbra-dispatch with mutated command messages for a while.

    mutate_dispatch.py DISPATCH WORK_DIR SECONDS [SEED]

WORK_DIR gets a few small pictures (made with ImageMagick) as inputs and an
output folder. Each round writes a batch of JSON lines, mostly well-formed
messages with one or more fields changed (another type, a huge or negative
number, a long string, control characters, a path that is not there, a
folder for a file), and some raw text mutations of a valid line. The binary
must answer every line with one JSON answer line and exit 0; anything else
(a sanitizer report, a signal, a missing answer) stops the run, and the
batch that did it is kept in WORK_DIR/failing-batch.jsonl.
"""
import json
import os
import random
import subprocess
import sys
import time

dispatch, work, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else time.time_ns())

inputs = os.path.join(work, "in")
outputs = os.path.join(work, "out")
os.makedirs(inputs, exist_ok=True)
os.makedirs(outputs, exist_ok=True)
for name, args in (("a.png", ["-size", "9x7", "gradient:red-blue", "PNG32:"]),
                   ("b.jpg", ["-size", "12x5", "plasma:", "JPEG:"]),
                   ("c.gif", ["-size", "4x9", "gradient:", "GIF:"]),
                   ("d.webp", ["-size", "6x6", "gradient:green-white", "WEBP:"]),
                   ("e.tga", ["-size", "5x3", "xc:orange", "TGA:"]),
                   ("f.bmp", ["-size", "3x3", "xc:navy", "BMP3:"])):
    path = os.path.join(inputs, name)
    if not os.path.exists(path):
        subprocess.run(["convert", *args[:-1], args[-1] + path], check=True)
with open(os.path.join(inputs, "broken.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(60)))
files = sorted(os.path.join(inputs, n) for n in os.listdir(inputs))

NUMBERS = [0, 1, -1, 2, 7, 568, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**53, 2**63, 2**64,
           -2**63, 1e308, -1e308, 1e-320, 0.5, 99.999, 100, 100.0001, 101, -0.0, 3.7e10]
TEXTS = ["", "webp", "jpeg", "png", "WEBP", "jpg", "gif", "proportional", "exact", "cover", "contain",
         "fill", "stretch", "none", " ", "\u0000", "\t\n", "é", "\ud83d\ude00", "../../etc", "/", ".", "..",
         "//", "/dev/null", "/proc/self/mem", "x" * 5000, "\u202e", "\x7f", "a\u0000b"]


def any_value(depth=0):
    kind = rng.randrange(9 if depth < 3 else 6)
    if kind == 0: return rng.choice(NUMBERS)
    if kind == 1: return rng.choice(TEXTS)
    if kind == 2: return rng.choice([True, False, None])
    if kind == 3: return rng.randrange(-10**30, 10**30)
    if kind == 4: return "".join(chr(rng.randrange(1, 0x3000)) for _ in range(rng.randrange(1, 40)))
    if kind == 5: return rng.choice(files + [inputs, outputs, os.path.join(outputs, "o.webp")])
    if kind == 6: return [any_value(depth + 1) for _ in range(rng.randrange(4))]
    if kind == 7: return {rng.choice(["width", "cmd", "x", ""]): any_value(depth + 1)}
    return rng.random() * 10 ** rng.randrange(-5, 12)


def message():
    single = rng.random() < 0.6
    m = {"cmd": "process_image" if single else "batch_process_images",
         "width": rng.choice([1, 3, 16, 40, 0, 568]), "height": rng.choice([1, 5, 16, 33, 0, 792]),
         "format": rng.choice(["webp", "jpeg", "png"]), "quality": rng.choice([1, 50, 100, 85.5]),
         "resizeMode": rng.choice(["proportional", "cover", "none", "proportional", "cover", "exact"])}
    if single:
        m["inputPath"] = rng.choice(files)
        m["outputPath"] = rng.choice([outputs, os.path.join(outputs, "sub"), files[0], "/nonexistent/x"])
    else:
        m["inputDir"] = rng.choice([inputs, outputs, "/nonexistent", files[0]])
        m["outputDir"] = rng.choice([outputs, os.path.join(outputs, "batch"), inputs])
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        key = rng.choice(list(m) + ["extra", "", "cmd", "stop", "\u0000"])
        if rng.random() < 0.15:
            m.pop(key, None)
        else:
            m[key] = any_value()
    if rng.random() < 0.05:
        m["cmd"] = rng.choice(["", "process", "batch_process_images\u0000", 5, None, "PROCESS_IMAGE"])
    return m


def raw_mutation(line):
    b = bytearray(line.encode("utf-8", "surrogatepass"))
    for _ in range(rng.randrange(1, 6)):
        op = rng.randrange(6)
        pos = rng.randrange(len(b) + 1)
        if op == 0 and b: del b[min(pos, len(b) - 1)]
        elif op == 1: b[pos:pos] = bytes([rng.randrange(256)])
        elif op == 2: b[pos:pos] = rng.choice([b"[", b"{", b"\"", b"\\u", b"\\ud800", b"1e999999", b"-", b"9" * 400])
        elif op == 3: b = b[:pos]
        elif op == 4: b[pos:pos] = b"[" * rng.randrange(1, 20000)
        else: b[pos:pos] = bytes(rng.randrange(0, 32) for _ in range(3))
    return bytes(b).replace(b"\n", b" ").replace(b"\r", b" ")


deadline = time.monotonic() + seconds
rounds = lines_sent = 0
env = dict(os.environ)
env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
while time.monotonic() < deadline:
    batch = []
    for _ in range(40):
        line = json.dumps(message(), ensure_ascii=rng.random() < 0.5)
        batch.append(raw_mutation(line) if rng.random() < 0.3 else line.encode("utf-8", "surrogatepass"))
    payload = b"\n".join(batch) + b"\n"
    expected = sum(1 for l in batch if l.strip(b" \t\r"))
    try:
        proc = subprocess.run([os.path.abspath(dispatch)], input=payload, capture_output=True, env=env,
                              timeout=300, cwd=work)
    except subprocess.TimeoutExpired:
        proc = None
    answers = proc.stdout.count(b"\n") if proc else -1
    if proc is None or proc.returncode != 0 or answers != expected or b"runtime error" in proc.stderr:
        with open(os.path.join(work, "failing-batch.jsonl"), "wb") as f:
            f.write(payload)
        print(f"FINDING after {rounds} rounds: rc={proc.returncode if proc else 'timeout'} "
              f"answers={answers}/{expected}")
        if proc: sys.stdout.write(proc.stderr.decode(errors="replace")[-6000:])
        sys.exit(1)
    rounds += 1
    lines_sent += len(batch)
print(f"{rounds} runs, {lines_sent} messages, no finding")
