// One member of a project: a picture of an image, what a capture made of the file (title, tags,
// analysis) or else a preview of its text, the other projects that hold it, and a way to open it.

import { useEffect, useState } from 'react';
import { useT } from '../i18n';
import { CrystalMarkdown } from '../memory';
import { resolveMediaUrl } from '../shell';
import { toAbsPaths } from './memberResolution';
import { baseName, isImageMember, type ProjectRef } from './projectRules';
import { loadMemberPreview, type MemberPreview } from './ProjectsService';

export interface MemberDetailProps {
  readonly vaultPath: string;
  /** Vault-relative. */
  readonly path: string;
  readonly projectId: string;
  /** Every project holding the member, this one included. */
  readonly holders: readonly ProjectRef[];
  readonly onBack: () => void;
  readonly onOpenPath: (path: string) => void;
}

function Thumbnail(props: { readonly path: string; readonly name: string }) {
  const [url, setUrl] = useState('');
  useEffect(() => {
    let live = true;
    setUrl('');
    void resolveMediaUrl(props.path).then((resolved) => live && setUrl(resolved));
    return () => {
      live = false;
    };
  }, [props.path]);
  if (url === '') return <div className="member-detail__thumb member-detail__thumb--empty" />;
  return <img className="member-detail__thumb" src={url} alt={props.name} width={640} />;
}

export function MemberDetail(props: MemberDetailProps) {
  const t = useT();
  const absolute = toAbsPaths(props.vaultPath, [props.path])[0] ?? props.path;
  const name = baseName(props.path);
  const [preview, setPreview] = useState<MemberPreview | null>(null);

  useEffect(() => {
    let live = true;
    setPreview(null);
    void loadMemberPreview(props.vaultPath, props.path).then((loaded) => live && setPreview(loaded));
    return () => {
      live = false;
    };
  }, [props.vaultPath, props.path]);

  const analysis = preview?.analysis;
  const others = props.holders.filter((holder) => holder.id !== props.projectId);

  return (
    <div className="member-detail" data-testid="member-detail">
      <button type="button" className="project-page__back" onClick={props.onBack}>
        ‹ {t('projects.back')}
      </button>
      {isImageMember(props.path) && <Thumbnail path={absolute} name={name} />}
      <h4 className="member-detail__heading">{t('projects.what_this_is')}</h4>
      <p className="member-detail__title">{analysis?.found && analysis.title !== '' ? analysis.title : name}</p>
      <p className="member-detail__path">{props.path}</p>
      {preview === null ? (
        <p className="projects__loading">{t('projects.unfolding')}</p>
      ) : preview.analysis.found ? (
        <>
          {preview.analysis.tags.length > 0 && (
            <ul className="member-detail__tags">
              {preview.analysis.tags.map((tag) => (
                <li key={tag}>#{tag}</li>
              ))}
            </ul>
          )}
          <h4 className="member-detail__heading">{t('projects.analysis')}</h4>
          <CrystalMarkdown className="member-detail__prose" text={preview.analysis.analysis} />
          <span className="member-detail__status">
            {preview.analysis.status === 'crystallized' ? t('projects.crystallized') : t('projects.ore_uncrystallized')}
          </span>
        </>
      ) : preview.markdown !== null ? (
        <CrystalMarkdown className="member-detail__prose" text={preview.markdown} />
      ) : preview.text !== null ? (
        <pre className="member-detail__text">{preview.text}</pre>
      ) : (
        <p className="member-detail__none">{t('projects.ore_no_analysis')}</p>
      )}
      {others.length > 0 && (
        <>
          <h4 className="member-detail__heading">{t('projects.also_belongs')}</h4>
          <ul className="member-detail__chips">
            {props.holders.map((holder) => (
              <li key={holder.id} className={holder.id === props.projectId ? 'is-current' : undefined}>
                {holder.title}
              </li>
            ))}
          </ul>
        </>
      )}
      <button type="button" className="member-detail__open" onClick={() => props.onOpenPath(absolute)}>
        {t('projects.open_in_editor')}
      </button>
    </div>
  );
}
