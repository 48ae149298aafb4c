// The current move's comment as rich text, kept in the tree as Markdown.
import { RichTextEditor } from "@mantine/tiptap";
import "@mantine/tiptap/styles.css";
import Link from "@tiptap/extension-link";
import Placeholder from "@tiptap/extension-placeholder";
import Underline from "@tiptap/extension-underline";
import { useEditor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { useAtomValue } from "jotai";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { Markdown } from "tiptap-markdown";
import { nodeAtPath } from "../../chess/tree";
import { useTreeStore } from "../../state/gameStore";
import { spellCheckAtom } from "../../state/settings";
import { useTreeOperations } from "../notation/treeOperations";

const editorAttributes = (spellCheck: boolean) => ({
  spellcheck: String(spellCheck),
  role: "textbox",
  "aria-multiline": "true",
  "aria-label": "Comment",
});

type MarkdownStorage = { markdown: { getMarkdown(): string } };

export function CommentEditor() {
  const { t } = useTranslation();
  const spellCheck = useAtomValue(spellCheckAtom);
  const comment = useTreeStore((s) => nodeAtPath(s.root, s.position).comment);
  const position = useTreeStore((s) => s.position);
  const { setComment } = useTreeOperations();
  // The text this editor wrote last: a comment equal to it is the editor's own, not a new one.
  const written = useRef<string | null>(null);

  const editor = useEditor({
    extensions: [
      StarterKit,
      Underline,
      // Addresses become links while typing; a click in the editor never opens one.
      Link.configure({ autolink: true, openOnClick: false, protocols: ["http", "https"] }),
      Placeholder.configure({ placeholder: t("Board.Annotate.WriteHere") }),
      // Comments are Markdown without HTML: HTML typed or read stays text.
      Markdown.configure({ html: false, linkify: true, transformPastedText: true }),
    ],
    content: comment,
    editorProps: { attributes: editorAttributes(spellCheck) },
    onUpdate: ({ editor: changed }) => {
      const text = (changed.storage as unknown as MarkdownStorage).markdown.getMarkdown();
      written.current = text;
      setComment(text);
    },
  });

  useEffect(() => {
    editor?.setOptions({ editorProps: { attributes: editorAttributes(spellCheck) } });
  }, [editor, spellCheck]);

  // Loading a move's comment is no edit: the content changes without an update event.
  useEffect(() => {
    if (!editor || comment === written.current) return;
    written.current = null;
    editor.commands.setContent(comment, false);
  }, [editor, comment, position]);

  return (
    <RichTextEditor editor={editor} data-comment-editor>
      <RichTextEditor.Toolbar>
        <RichTextEditor.ControlsGroup>
          <RichTextEditor.Bold />
          <RichTextEditor.Italic />
          <RichTextEditor.Underline />
          <RichTextEditor.Strikethrough />
          <RichTextEditor.ClearFormatting />
        </RichTextEditor.ControlsGroup>
        <RichTextEditor.ControlsGroup>
          <RichTextEditor.H1 />
          <RichTextEditor.H2 />
          <RichTextEditor.H3 />
          <RichTextEditor.H4 />
        </RichTextEditor.ControlsGroup>
        <RichTextEditor.ControlsGroup>
          <RichTextEditor.Blockquote />
          <RichTextEditor.Hr />
          <RichTextEditor.BulletList />
          <RichTextEditor.OrderedList />
        </RichTextEditor.ControlsGroup>
        <RichTextEditor.ControlsGroup>
          <RichTextEditor.Link />
          <RichTextEditor.Unlink />
        </RichTextEditor.ControlsGroup>
      </RichTextEditor.Toolbar>
      <RichTextEditor.Content />
    </RichTextEditor>
  );
}
