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
