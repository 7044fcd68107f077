// The tags section of the sidebar: folded at first, the first twelve tags of the tag index with
// "more"/"less", each chip opening the search panel on its tag.

import { useMemo, useState } from 'react';
import { useT } from '../i18n';
import { useAppStore } from '../shell';
import { buildTagIndex } from '../filetree';

const shown_tags = 12;

export function TagCloud() {
  const t = useT();
  const manifest = useAppStore((s) => s.fileManifest);
  const index = useMemo(() => buildTagIndex(manifest), [manifest]);
  const [open, setOpen] = useState(false);
  const [all, setAll] = useState(false);
  if (index.length === 0) return null;
  const visible = all ? index : index.slice(0, shown_tags);
  return (
    <section className="tag-cloud">
      <button type="button" className="tag-cloud__header" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t('sidebar.tags_header')} <span className="tag-cloud__count">{index.length}</span>
      </button>
      {open && (
        <div className="tag-cloud__chips">
          {visible.map((entry) => (
            <button
              key={entry.tag}
              type="button"
              className={`tag-chip tag-chip--tier${entry.tier}`}
              data-testid="tag-chip"
              onClick={() => useAppStore.getState().setSearchQuery(`#${entry.tag}`)}
            >
              #{entry.tag} <span className="tag-chip__count">{entry.count}</span>
            </button>
          ))}
          {index.length > shown_tags && (
            <button type="button" className="tag-cloud__more" onClick={() => setAll(!all)}>
              {all ? t('sidebar.tags_less') : t('sidebar.tags_more', { count: index.length - shown_tags })}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
