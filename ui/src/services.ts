// The addresses of the services the interface links to or talks to, one table for all.
// The test bridge may replace any entry (its --service NAME=URL).

export const SERVICES = {
  /** The product's web site: documentation under "/docs/", the About link. */
  site: "https://tarvenel.org",
  /** The maintainer's contact page. */
  contact: "https://tarvenel.org/contact",
  /** The community chat server. */
  community: "https://discord.gg/tarvenel",
} as const;

export type ServiceName = keyof typeof SERVICES;

let overrides: Record<string, string> = {};

/** Replaces entries of the table for this run (the test bridge's addresses). */
export function overrideServices(addresses: Record<string, string>) {
  overrides = { ...addresses };
}

/** The address of a service, without a trailing "/". */
export function serviceUrl(name: ServiceName): string {
  return (overrides[name] ?? SERVICES[name]).replace(/\/$/, "");
}

/** The documentation's address. */
export const docsUrl = () => `${serviceUrl("site")}/docs/`;
