// Crystal prose rendered as GitHub-flavoured Markdown: wikilinks drawn as crystal links that go
// nowhere, citations ("quor-cite:") handed to the caller, web and mail links opened by the
// system's opener, every other link blocked. Raw HTML stays text.

import type { MouseEvent, ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openerService } from '../../shell';
import { citation_prefix, crystalLinkKind, crystalUrlTransform, wikilink_prefix, wikilinksToMarkdown } from './crystalMarkdownRules';

export interface CrystalMarkdownProps {
  readonly text: string;
  /** Called with the number of a "[n]" citation the reader pressed. */
  readonly onCitation?: (index: number) => void;
  readonly className?: string;
}

function components(onCitation: CrystalMarkdownProps['onCitation']): Components {
  return {
    table: ({ children }) => (
      <div className="crystal-prose-table">
        <table>{children}</table>
      </div>
    ),
    a: ({ href, children }: { href?: string; children?: ReactNode }) => {
      const target = href ?? '';
      const kind = crystalLinkKind(target);
      if (kind === 'wikilink') {
        const title = decodeURIComponent(target.slice(wikilink_prefix.length));
        return (
          <a href={target} className="crystal-wikilink" title={title} onClick={(event) => event.preventDefault()}>
            {'◇ '}
            {children}
          </a>
        );
      }
      if (kind === 'citation') {
        const index = Number(target.slice(citation_prefix.length));
        return (
          <a
            href={target}
            className="crystal-citation"
            onClick={(event: MouseEvent) => {
              event.preventDefault();
              if (Number.isInteger(index)) onCitation?.(index);
            }}
          >
            {children}
          </a>
        );
      }
      if (kind === 'external') {
        return (
          <a
            href={target}
            onClick={(event) => {
              event.preventDefault();
              void openerService.openUrl(target).catch((err: unknown) => console.error('[CrystalMarkdown] open link failed:', err));
            }}
          >
            {children}
          </a>
        );
      }
      if (kind === 'anchor') return <a href={target}>{children}</a>;
      return <span className="crystal-link--blocked">{children}</span>;
    },
  };
}

export function CrystalMarkdown(props: CrystalMarkdownProps) {
  return (
    <div className={props.className ?? 'crystal-prose'}>
      <ReactMarkdown remarkPlugins={[remarkGfm]} urlTransform={crystalUrlTransform} skipHtml components={components(props.onCitation)}>
        {wikilinksToMarkdown(props.text)}
      </ReactMarkdown>
    </div>
  );
}
