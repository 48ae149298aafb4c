// The online services as a loopback server for the tests: the product web site (updates and
// catalogues), the explorer, the tablebase, ChessDB, Lichess, Chess.com and the rating
// federation, each under a path of its own ("/explorer", "/lichess", ...) that the test bridge
// hands the page in place of the real address (--service NAME=URL). Answers come from the
// checked-in files under tests/fixtures/services or from answers a test sets; every request is
// logged; preflights are answered as the services do; failures (a status, a dropped connection,
// a body cut off halfway) come when a test asks for them.
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { dirname, extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

const b64 = (data) => Buffer.from(data).toString("base64");

/** The checked-in answers: a request for /a/b.json reads tests/fixtures/services/a/b.json. */
// (From the address as text: under vitest's jsdom, URL objects are not the ones node takes.)
export const SERVICE_FILES = join(dirname(fileURLToPath(import.meta.url)), "..", "fixtures", "services", sep);

const TYPES = {
  ".json": "application/json",
  ".ndjson": "application/x-ndjson",
  ".pgn": "application/x-chess-pgn",
  ".txt": "text/plain; charset=utf-8",
  ".html": "text/html; charset=utf-8",
};

/** An Ed25519 key pair; `publicKey` is the Base64 of the minisign public-key file. */
export function makeSigningKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  const keyId = randomBytes(8);
  const keyFile = `untrusted comment: minisign public key\n${b64(Buffer.concat([Buffer.from("Ed"), keyId, raw]))}\n`;
  return {
    publicKey: b64(keyFile),
    /** The Base64 of a signature file of `data` (prehashed, as minisign writes today). */
    signature(data) {
      const digest = createHash("blake2b512").update(data).digest();
      const signature = sign(null, digest, privateKey);
      const trusted = "timestamp:0\tfile:update";
      const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
      const file =
        `untrusted comment: signature from minisign secret key\n${b64(Buffer.concat([Buffer.from("ED"), keyId, signature]))}\n` +
        `trusted comment: ${trusted}\n${b64(global)}\n`;
      return b64(file);
    },
  };
}

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  "Access-Control-Max-Age": "600",
};

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return Buffer.concat(chunks).toString("utf8");
}

/**
 * The checked-in file for a path (the path itself, else with ".json" or ".ndjson"), or null; no
 * path leaves the answers' folder. In text files "{{server}}" stands for this server's address,
 * so that a catalogue can point at downloads from the same server.
 */
async function fileAnswer(root, pathname, server) {
  let relative;
  try {
    relative = normalize(decodeURIComponent(pathname)).replace(/^[/\\]+/, "");
  } catch {
    return null;
  }
  const inside = root.endsWith(sep) ? root : root + sep;
  for (const file of [join(root, relative), join(root, `${relative}.json`), join(root, `${relative}.ndjson`)]) {
    if (!file.startsWith(inside)) return null;
    let body;
    try {
      body = await readFile(file);
    } catch {
      continue;
    }
    const type = TYPES[extname(file)];
    if (type) body = body.toString("utf8").replaceAll("{{server}}", server);
    return { status: 200, body, type: type ?? "application/octet-stream" };
  }
  return null;
}

/**
 * Starts the server on a free loopback port. Beside the checked-in files it serves GET /update
 * (the manifest set by `offer`, or 204) and GET /package (its bytes) for the updater.
 * Returns {url, endpoint, requests, answer, fail, offer, clear, close}; see service-server.d.mts.
 */
export async function startServiceServer({ root = SERVICE_FILES } = {}) {
  let manifest = null;
  let updateBytes = Buffer.alloc(0);
  const requests = [];
  const answers = new Map();
  const failures = [];
  const holds = new Map();
  let url = "";

  const updaterAnswer = (pathname) => {
    if (pathname === "/update")
      return manifest ? { status: 200, body: JSON.stringify(manifest), type: "application/json" } : { status: 204 };
    if (pathname === "/package") return { status: 200, body: updateBytes, type: "application/octet-stream" };
    return null;
  };

  const takeFailure = (target, pathname) => {
    const index = failures.findIndex((f) => f.route === target || f.route === pathname);
    if (index < 0) return null;
    const failure = failures[index];
    if (--failure.times <= 0) failures.splice(index, 1);
    return failure;
  };

  const server = createServer(async (request, response) => {
    const target = request.url;
    const { pathname } = new URL(target, "http://localhost");
    const body = await readBody(request);
    requests.push({ method: request.method, url: target, headers: request.headers, body });
    if (request.method === "OPTIONS") {
      const asked = request.headers["access-control-request-headers"];
      response.writeHead(204, { ...CORS, ...(asked ? { "Access-Control-Allow-Headers": asked } : {}) });
      response.end();
      return;
    }
    // A held route answers once the test lets it go, so answers can come late or out of order.
    const hold = holds.get(target) ?? holds.get(pathname);
    if (hold) await hold.gate;
    const failure = takeFailure(target, pathname);
    if (failure?.drop) {
      response.socket.destroy();
      return;
    }
    // A cut failure sends the route's own answer, broken off halfway through its body.
    let answer = (failure?.cut ? null : failure) ?? answers.get(target) ?? answers.get(pathname);
    if (typeof answer === "function") answer = await answer({ ...requests.at(-1), pathname });
    if (answer?.file) {
      const file = await fileAnswer(root, answer.file, url);
      answer = file ? { ...file, ...answer } : { status: 500, body: `No answer file ${answer.file}` };
    }
    answer ??= updaterAnswer(pathname) ?? (await fileAnswer(root, pathname, url));
    if (!answer) {
      response.writeHead(404, { ...CORS, "Content-Type": "text/plain" }).end(`Not found: ${pathname}`);
      return;
    }
    let bytes = answer.body ?? "";
    if (typeof bytes !== "string" && !Buffer.isBuffer(bytes)) {
      bytes = JSON.stringify(bytes);
      answer = { type: "application/json", ...answer };
    }
    const headers = { ...CORS, ...(answer.headers ?? {}) };
    if (answer.type) headers["Content-Type"] = answer.type;
    response.writeHead(answer.status ?? 200, { ...headers, "Content-Length": Buffer.byteLength(bytes) });
    if (failure?.cut) {
      const buffer = Buffer.from(bytes);
      response.write(buffer.subarray(0, Math.floor(buffer.length / 2)), () => response.socket?.destroy());
      return;
    }
    response.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    endpoint: `${url}/update?target={{target}}&arch={{arch}}&current={{current_version}}`,
    requests,
    answer(route, next) {
      answers.set(route, next);
    },
    fail(route, failure = {}, times = 1) {
      const { status = 500, body = "Internal Server Error", drop = false, cut = false } = failure;
      failures.push({ route, status, body, type: "text/plain", drop, cut, times });
    },
    hold(route) {
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      const hold = { gate, release: () => (holds.get(route) === hold && holds.delete(route), release()) };
      holds.set(route, hold);
      return hold.release;
    },
    offer(next, bytes = Buffer.alloc(0)) {
      manifest = next;
      updateBytes = Buffer.from(bytes);
    },
    clear() {
      requests.length = 0;
      answers.clear();
      failures.length = 0;
      for (const hold of [...holds.values()]) hold.release();
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
