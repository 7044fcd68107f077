// An assistant answer rendered from Markdown with tables. Raw HTML in the answer is shown as the
// text it is; links and images follow answerPolicy.

import { useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import { useT } from "../../i18n/useT";
import { bracketImageTargets, imagePolicyFor, linkActionFor, type LinkAction } from "./answerPolicy";

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

// Turns every raw HTML node into a text node, so markup the model wrote is visible and inert.
function remarkHtmlAsText() {
  return (tree: MdNode) => {
    const visit = (node: MdNode) => {
      if (node.type === "html") node.type = "text";
      node.children?.forEach(visit);
    };
    visit(tree);
  };
}

// Keep data: and blob: image addresses, which the default schema strips; everything else as default.
const sanitizeSchema = {
  ...defaultSchema,
  protocols: { ...defaultSchema.protocols, src: [...(defaultSchema.protocols?.src ?? []), "data", "blob"], href: ["http", "https", "mailto"] },
};

// Paragraphs the service writes as stage directions rather than as answer text.
const SYSTEM_LINE_STARTS = ["[Director]", "[System]", "─"];

export interface AnswerMarkdownProps {
  text: string;
  manifest: ReadonlySet<string>;
  onLink(action: Exclude<LinkAction, { kind: "text" }>): void;
  vaultImageUrl?(path: string): string | null;
}

function RemoteImage(props: { src: string; alt: string; host: string }) {
  const t = useT();
  const [shown, setShown] = useState(false);
  if (shown) return <img src={props.src} alt={props.alt} />;
  return (
    <span className="chat-answer__image-placeholder">
      <span>{props.alt}</span> <span>{props.host}</span>{" "}
      <button type="button" onClick={() => setShown(true)}>
        {t("chat.show_image")}
      </button>
    </span>
  );
}

export function AnswerMarkdown(props: AnswerMarkdownProps) {
  const components: Components = {
    p({ children }) {
      const first = Array.isArray(children) ? children[0] : children;
      const system = typeof first === "string" && SYSTEM_LINE_STARTS.some((start) => first.startsWith(start));
      return <p className={system ? "chat-answer__system-line" : undefined}>{children as ReactNode}</p>;
    },
    a({ href, children }) {
      const action = linkActionFor(href ?? "", props.manifest);
      if (action.kind === "text") return <span className="chat-answer__inert-link">{children as ReactNode}</span>;
      return (
        <a
          href="#"
          onClick={(event) => {
            event.preventDefault();
            props.onLink(action);
          }}
        >
          {children as ReactNode}
        </a>
      );
    },
    img({ src, alt }) {
      const source = typeof src === "string" ? src : "";
      const altText = alt ?? "";
      const policy = imagePolicyFor(source);
      if (policy.kind === "inline") return <img src={source} alt={altText} />;
      if (policy.kind === "click_to_load") return <RemoteImage src={source} alt={altText} host={policy.host} />;
      if (policy.kind === "vault") {
        const url = props.vaultImageUrl?.(policy.path) ?? null;
        if (url) return <img src={url} alt={altText} />;
      }
      return <span className="chat-answer__image-alt">{altText}</span>;
    },
  };
  return (
    <div className="chat-answer">
      <ReactMarkdown remarkPlugins={[remarkGfm, remarkHtmlAsText]} rehypePlugins={[[rehypeSanitize, sanitizeSchema]]} components={components} urlTransform={(url) => url}>
        {bracketImageTargets(props.text)}
      </ReactMarkdown>
    </div>
  );
}
