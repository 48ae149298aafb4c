#!/usr/bin/env node
// The browser of a sign-in in tests (the bridge's --sign-in-opener): follows the authorisation
// page and its redirect to the sign-in's loopback address, as a user who agrees would. Fails
// when no page answers, so the sign-in reports the opener's failure.
const address = process.argv[2];
try {
  const response = await fetch(address, { redirect: "follow" });
  await response.arrayBuffer();
} catch (e) {
  console.error(`sign-in-opener: ${address}: ${e instanceof Error ? e.message : e}`);
  process.exit(1);
}
