// How fast the real program's loopback media server hands out a cached movie, against `cat`.
// Starts the program's test build under WebKitWebDriver (DISPLAY must be set: run it through
// bench/media-throughput), opens the movie as a drop would, and reads it through the page's
// media address: the whole file in one GET, and all of it again as sequential 4 MiB ranges
// on one kept-alive connection. Prints the median of each and its ratio to `cat FILE >
// /dev/null` over the same runs.
//
//   node bench/media-throughput.mjs --binary PROGRAM --movie FILE [--runs N] [--work DIR]

import { execFileSync } from "node:child_process";
import { mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { Program } from "../e2e/program.mjs";

const options = { runs: "5", work: "/tmp/qc-media-throughput" };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].slice(2)] = process.argv[i + 1];
if (!options.binary || !options.movie) {
  console.error("usage: media-throughput.mjs --binary PROGRAM --movie FILE [--runs N] [--work DIR]");
  process.exit(2);
}
const runs = Number(options.runs);

// A plain socket reader with a large buffer, so that the client is not what is measured.
const CLIENT = String.raw`
import socket, sys, time
host, port, path, size, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]
piece = 4 * 1024 * 1024
buf = bytearray(8 * 1024 * 1024)
view = memoryview(buf)
def read_answer(s, pending):
    data = pending
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk: raise SystemExit("connection closed in the head")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    got = len(rest)
    extra = b""
    if got > length: extra = rest[length:]; got = length
    while got < length:
        n = s.recv_into(view, min(len(buf), length - got))
        if n == 0: raise SystemExit("connection closed in the body")
        got += n
    return status, got, extra
s = socket.create_connection((host, port))
start = time.perf_counter()
total = 0
if mode == "whole":
    s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode())
    status, total, _ = read_answer(s, b"")
    assert status == 200, status
else:
    pending = b""
    for first in range(0, size, piece):
        last = min(first + piece, size) - 1
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nRange: bytes=%d-%d\r\n\r\n" % (path, host, port, first, last)).encode())
        status, got, pending = read_answer(s, pending)
        assert status == 206, status
        total += got
assert total == size, (total, size)
print(time.perf_counter() - start)
`;

function seconds(run) {
  const start = performance.now();
  run();
  return (performance.now() - start) / 1000;
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const size = statSync(options.movie).size;
mkdirSync(options.work, { recursive: true });
const program = await Program.start({ binary: options.binary, dir: join(options.work, "run"), shared: options.work });
try {
  const opened = await program.driver.invoke("open_movie", { droppedPath: options.movie });
  if (!opened.ok) throw new Error(`open_movie failed: ${opened.error}`);
  const movie = typeof opened.value === "string" ? JSON.parse(opened.value) : opened.value;
  const key = movie.playbackKey;
  const base = new URL(await program.driver.execute("return window.__QC_SHELL__.mediaBase;"));
  const path = base.pathname + encodeURIComponent(key);
  const client = (mode) =>
    Number(execFileSync("python3", ["-c", CLIENT, base.hostname, base.port, path, String(size), mode], { encoding: "utf8" }));

  execFileSync("sh", ["-c", `cat "$1" > /dev/null`, "sh", options.movie]); // into the page cache
  const times = { cat: [], whole: [], ranges: [] };
  for (let run = 0; run < runs; run += 1) {
    times.cat.push(seconds(() => execFileSync("sh", ["-c", `cat "$1" > /dev/null`, "sh", options.movie])));
    times.whole.push(client("whole"));
    times.ranges.push(client("ranges"));
  }
  const mib = size / (1024 * 1024);
  const cat = median(times.cat);
  console.log(`movie: ${options.movie} (${mib.toFixed(0)} MiB), ${runs} runs, medians:`);
  for (const [name, list] of Object.entries(times)) {
    const t = median(list);
    const ratio = name === "cat" ? "" : `  ${(cat / t).toFixed(2)}× cat`;
    console.log(`  ${name.padEnd(7)} ${(t * 1000).toFixed(0).padStart(6)} ms  ${(mib / t).toFixed(0).padStart(6)} MiB/s${ratio}`);
  }
} finally {
  await program.end();
}
