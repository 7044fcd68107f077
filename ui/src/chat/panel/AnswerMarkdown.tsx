// An assistant answer rendered from Markdown with tables. Raw HTML in the answer is shown as the
// text it is; links and images follow answerPolicy.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import rehypeSanitize, { defaultSchema } from 'rehype-sanitize';
import remarkGfm from 'remark-gfm';
import { useT } from '../../i18n';
import { CRYSTALS_DIR } from './answerLinks';
import { bracketImageTargets, imagePolicyFor, linkActionFor, type LinkAction } from './answerPolicy';

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

// Turns every raw HTML node into a text node, so markup the model wrote is visible and inert.
function remarkHtmlAsText() {
  return (tree: MdNode) => {
    const visit = (node: MdNode) => {
      if (node.type === 'html') node.type = 'text';
      node.children?.forEach(visit);
    };
    visit(tree);
  };
}

// Keep data: and blob: image addresses, which the default schema strips; everything else as default.
const sanitizeSchema = {
  ...defaultSchema,
  protocols: { ...defaultSchema.protocols, src: [...(defaultSchema.protocols?.src ?? []), 'data', 'blob'], href: ['http', 'https', 'mailto'] },
};

// Paragraphs the service writes as stage directions rather than as answer text.
const SYSTEM_LINE_STARTS = ['[Director]', '[System]', '─'];

export interface AnswerMarkdownProps {
  text: string;
  manifest: ReadonlySet<string>;
  onLink(action: Exclude<LinkAction, { kind: 'text' }>): void;
  /** A page address for a vault image once the vault has said it may be shown, else null. */
  resolveVaultImage?(path: string): Promise<string | null>;
  /** The text a crystal link previews on hover, else null. */
  crystalPreview?(path: string): Promise<string | null>;
  copyCode?(text: string): Promise<void>;
}

export const CRYSTAL_HOVER_MS = 300;
export const CODE_COPY_GUARD_MS = 350;
export const CODE_COPIED_MS = 2000;
export const CRYSTAL_PREVIEW_CHARS = 600;

/** A crystal note's body without its front matter, cut for the hover preview. */
export function crystalPreviewText(raw: string): string {
  const body = raw.replace(/^\uFEFF?---\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/, '').trim();
  const chars = Array.from(body);
  return chars.length > CRYSTAL_PREVIEW_CHARS ? `${chars.slice(0, CRYSTAL_PREVIEW_CHARS).join('')}…` : body;
}

function VaultImage(props: { path: string; alt: string; resolve?: AnswerMarkdownProps['resolveVaultImage'] }) {
  const [url, setUrl] = useState<string | null>(null);
  const { path, resolve } = props;
  useEffect(() => {
    let live = true;
    void resolve?.(path)
      .then((found) => live && setUrl(found))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [path, resolve]);
  return url ? <img src={url} alt={props.alt} /> : <span className="chat-answer__image-alt">{props.alt}</span>;
}

function CrystalLink(props: { path: string; children: ReactNode; onOpen(): void; preview?: AnswerMarkdownProps['crystalPreview'] }) {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clear, []);
  return (
    <span
      className="chat-answer__crystal"
      onMouseEnter={() => {
        clear();
        timer.current = setTimeout(
          () =>
            void props
              .preview?.(props.path)
              .then((found) => setText(found))
              .catch(() => undefined),
          CRYSTAL_HOVER_MS,
        );
      }}
      onMouseLeave={() => {
        clear();
        timer.current = setTimeout(() => setText(null), CRYSTAL_HOVER_MS);
      }}
    >
      <a
        href="#"
        onClick={(event) => {
          event.preventDefault();
          props.onOpen();
        }}
      >
        {props.children}
      </a>
      {text ? (
        <span className="chat-answer__crystal-preview" role="tooltip">
          {text}
        </span>
      ) : null}
    </span>
  );
}

function CodeBlock(props: { children: ReactNode; copy?: AnswerMarkdownProps['copyCode'] }) {
  const t = useT();
  const block = useRef<HTMLPreElement>(null);
  const lastClick = useRef(0);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), CODE_COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div className="chat-answer__code">
      <button
        type="button"
        className="chat-answer__code-copy"
        onClick={() => {
          const now = Date.now();
          if (now - lastClick.current < CODE_COPY_GUARD_MS) return;
          lastClick.current = now;
          void (props.copy ?? ((text: string) => navigator.clipboard.writeText(text)))(block.current?.textContent ?? '').then(() => setCopied(true));
        }}
      >
        {copied ? t('chat.code_copied') : t('chat.code_copy')}
      </button>
      <pre ref={block}>{props.children}</pre>
    </div>
  );
}

function RemoteImage(props: { src: string; alt: string; host: string }) {
  const t = useT();
  const [shown, setShown] = useState(false);
  if (shown) return <img src={props.src} alt={props.alt} />;
  return (
    <span className="chat-answer__image-placeholder">
      <span>{props.alt}</span> <span>{props.host}</span>{' '}
      <button type="button" onClick={() => setShown(true)}>
        {t('chat.show_image')}
      </button>
    </span>
  );
}

export function AnswerMarkdown(props: AnswerMarkdownProps) {
  const components: Components = {
    p({ children }) {
      const first = Array.isArray(children) ? children[0] : children;
      const system = typeof first === 'string' && SYSTEM_LINE_STARTS.some((start) => first.startsWith(start));
      return <p className={system ? 'chat-answer__system-line' : undefined}>{children as ReactNode}</p>;
    },
    pre({ children }) {
      return <CodeBlock copy={props.copyCode}>{children as ReactNode}</CodeBlock>;
    },
    a({ href, children }) {
      const action = linkActionFor(href ?? '', props.manifest);
      if (action.kind === 'text') return <span className="chat-answer__inert-link">{children as ReactNode}</span>;
      if (action.kind === 'vault' && action.path.startsWith(`${CRYSTALS_DIR}/`)) {
        return (
          <CrystalLink path={action.path} preview={props.crystalPreview} onOpen={() => props.onLink(action)}>
            {children as ReactNode}
          </CrystalLink>
        );
      }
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
      const source = typeof src === 'string' ? src : '';
      const altText = alt ?? '';
      const policy = imagePolicyFor(source);
      if (policy.kind === 'inline') return <img src={source} alt={altText} />;
      if (policy.kind === 'click_to_load') return <RemoteImage src={source} alt={altText} host={policy.host} />;
      if (policy.kind === 'vault') return <VaultImage path={policy.path} alt={altText} resolve={props.resolveVaultImage} />;
      return <span className="chat-answer__image-alt">{altText}</span>;
    },
  };
  return (
    <div className="chat-answer">
      <ReactMarkdown
        remarkPlugins={[remarkGfm, remarkHtmlAsText]}
        rehypePlugins={[[rehypeSanitize, sanitizeSchema]]}
        components={components}
        urlTransform={(url) => url}
      >
        {bracketImageTargets(props.text)}
      </ReactMarkdown>
    </div>
  );
}
