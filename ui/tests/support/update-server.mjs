// A small loopback server for the updater: an endpoint that offers a manifest (or nothing)
// and the package it names, signed with a key made here as minisign makes them.
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { createServer } from "node:http";

const b64 = (data) => Buffer.from(data).toString("base64");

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

/**
 * Serves GET /update (the manifest set by `offer`, or 204) and GET /package (its bytes).
 * Returns {url, endpoint, offer(manifest, bytes), requests, close()}.
 */
export async function startUpdateServer() {
  let manifest = null;
  let body = Buffer.alloc(0);
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    const path = new URL(request.url, "http://localhost").pathname;
    if (path === "/update" && manifest) {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify(manifest));
    } else if (path === "/update") {
      response.writeHead(204).end();
    } else if (path === "/package") {
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
      response.end(body);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    endpoint: `${url}/update?target={{target}}&arch={{arch}}&current={{current_version}}`,
    requests,
    offer(next, bytes = Buffer.alloc(0)) {
      manifest = next;
      body = Buffer.from(bytes);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
