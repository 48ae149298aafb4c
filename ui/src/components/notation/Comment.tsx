// A comment as rich text. Comments are user data from any PGN file: Markdown only, never raw
// HTML; links open in the desktop's browser and only for http(s); nothing runs or navigates.
import type { MouseEvent } from "react";
import Markdown, { type Components } from "react-markdown";
import rehypeSanitize from "rehype-sanitize";
import { openWithDefault } from "../../utils/shell";

/** The address a comment's link may open, or null. */
export function openableLink(href: string | undefined): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

function CommentLink({ href, children }: { href?: string; children?: React.ReactNode }) {
  const target = openableLink(href);
  const open = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (target) void openWithDefault(target);
  };
  // No href on the element: the web view itself never follows a comment's link.
  return (
    <a role="link" tabIndex={0} title={target ?? undefined} onClick={open} style={{ cursor: "pointer" }}>
      {children}
    </a>
  );
}

const components: Components = {
  a: ({ href, children }) => <CommentLink href={href}>{children}</CommentLink>,
  // A picture would be fetched from wherever the comment says: its text stands instead.
  img: ({ alt }) => <span>{alt}</span>,
};

const plugins = [rehypeSanitize];

export function Comment({ text, block }: { text: string; block?: boolean }) {
  const multiline = block ?? text.split("\n").filter((line) => line.trim() !== "").length > 1;
  const Element = multiline ? "div" : "span";
  return (
    <Element data-comment style={{ fontSize: "0.9em", opacity: 0.9, margin: "0 0.25rem" }}>
      <Markdown
        skipHtml
        rehypePlugins={plugins}
        components={multiline ? components : { ...components, p: ({ children }) => <span>{children}</span> }}
      >
        {text}
      </Markdown>
    </Element>
  );
}
