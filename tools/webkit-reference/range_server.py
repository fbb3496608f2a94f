"""A plain HTTP/1.1 file server with byte ranges and keep-alive, on loopback.

    range_server.py PORT FOLDER

Answers GET and HEAD for the files in FOLDER: 200 with the whole file, or 206 for
"Range: bytes=FIRST-[LAST]", the body sent with sendfile. Nothing of ours is used.
"""

import os
import re
import socket
import sys
import threading


def answer(connection, folder):
    reader = connection.makefile("rb")
    try:
        while True:
            line = reader.readline()
            if not line:
                return
            method, path, _ = line.decode("latin-1").split(" ", 2)
            headers = {}
            while True:
                header = reader.readline().decode("latin-1")
                if header in ("\r\n", "\n", ""):
                    break
                name, value = header.split(":", 1)
                headers[name.strip().lower()] = value.strip()
            file = os.path.join(folder, os.path.basename(path.split("?")[0]))
            if not os.path.isfile(file):
                connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                continue
            size = os.path.getsize(file)
            first, last = 0, size - 1
            wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", headers.get("range", ""))
            if wanted and int(wanted.group(1)) >= size:
                connection.sendall(
                    f"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{size}\r\n"
                    "Content-Length: 0\r\n\r\n".encode())
                continue
            if wanted:
                first = int(wanted.group(1))
                if wanted.group(2):
                    last = min(int(wanted.group(2)), size - 1)
            kind = "text/html" if file.endswith(".html") else "application/octet-stream"
            head = (f"HTTP/1.1 {'206 Partial Content' if wanted else '200 OK'}\r\n"
                    f"Content-Type: {kind}\r\nAccept-Ranges: bytes\r\n"
                    f"Content-Length: {last - first + 1}\r\n")
            if wanted:
                head += f"Content-Range: bytes {first}-{last}/{size}\r\n"
            connection.sendall((head + "\r\n").encode())
            if method != "GET":
                continue
            with open(file, "rb") as body:
                offset, left = first, last - first + 1
                while left > 0:
                    sent = os.sendfile(connection.fileno(), body.fileno(), offset, left)
                    if sent <= 0:
                        return
                    offset += sent
                    left -= sent
    except (OSError, ValueError):
        pass
    finally:
        connection.close()


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    listener = socket.create_server(("127.0.0.1", port))
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=answer, args=(connection, folder), daemon=True).start()


if __name__ == "__main__":
    main()
