// Answers of the online services kept for the whole run, one promise per key: a second asker
// shares the first one's request, and a failure is forgotten so that it is asked again.
export function runCache<T>() {
  const answers = new Map<string, Promise<T>>();
  return (key: string, ask: () => Promise<T>): Promise<T> => {
    let answer = answers.get(key);
    if (!answer) {
      answer = ask();
      answers.set(key, answer);
      answer.catch(() => answers.delete(key));
    }
    return answer;
  };
}

// What the browsers say when a request gets no answer at all (Chromium, WebKit, Firefox): they
// name no cause, whatever it was.
const NO_ANSWER = /^(Failed to fetch|Load failed|NetworkError when attempting to fetch resource\.?)$/;

/** Why a request got no answer, in words for a notice. */
export function unreachedReason(error: unknown): string {
  if (typeof navigator !== "undefined" && navigator.onLine === false) return "this computer is offline";
  const message = error instanceof Error ? error.message : String(error);
  if (NO_ANSWER.test(message.trim()))
    return "no answer (no network, the host name did not resolve, or the connection was refused)";
  return message;
}

/**
 * `fetch`, whose failure to reach the service is an error that says so, and why: "Could not
 * reach lichess.org: ...". An answer of any status is returned; an abort is passed on as it is.
 */
export async function serviceFetch(url: string, init?: RequestInit): Promise<Response> {
  try {
    return await fetch(url, init);
  } catch (e) {
    if (e instanceof DOMException && e.name === "AbortError") throw e;
    let host = url;
    try {
      host = new URL(url).host;
    } catch {
      // Not an absolute address: the address itself names it.
    }
    throw new Error(`Could not reach ${host}: ${unreachedReason(e)}`);
  }
}

/** The answer's body, or an error with its text (its status line when it has none). */
export async function okText(response: Response): Promise<string> {
  const text = await response.text();
  if (!response.ok) throw new Error(text.trim() || `${response.status} ${response.statusText}`);
  return text;
}

/** A query text from parameters in their order; each value is encoded, a list joined by ",". */
export function queryText(parameters: [string, string | number | readonly (string | number)[]][]): string {
  return parameters
    .map(([key, value]) => {
      const values = Array.isArray(value) ? value : [value];
      return `${key}=${values.map((v) => encodeURIComponent(String(v))).join(",")}`;
    })
    .join("&");
}
