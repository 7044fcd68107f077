// Small components the media screens share: facts of an asset, an error's facts, the notice for
// media that cannot be shown, and the status boxes of a surface that cannot run.

import type { ReactNode } from 'react';
import { useT, type MessageKey } from '../../i18n';
import type { FacetAssetViewModel } from '../bridge';
import type { FacetErrorEnvelope } from '../runtime';
import { facetShortId, formatFacetSize, formatMediaTime } from './mosaicRules';

export function FacetErrorFact({ error }: { error: FacetErrorEnvelope }) {
  const t = useT();
  return (
    <dl className="facet-facts">
      <dt>{t('facet.fact_message')}</dt>
      <dd>{error.message || t('facet.error_message_missing')}</dd>
      <dt>{t('facet.fact_code')}</dt>
      <dd>
        <code>{error.code}</code>
      </dd>
      <dt>{t('facet.fact_stage')}</dt>
      <dd>{error.stage}</dd>
      <dt>{t('facet.fact_retryable')}</dt>
      <dd>{error.retryable ? t('facet.yes') : t('facet.no')}</dd>
    </dl>
  );
}

export function FacetAssetFacts({ asset }: { asset: FacetAssetViewModel }) {
  const t = useT();
  const spaced = (text: string) => text.replace(/_/g, ' ');
  return (
    <dl className="facet-facts">
      <dt>{t('facet.fact_identity')}</dt>
      <dd>{facetShortId(asset.assetId)}</dd>
      <dt>{t('facet.fact_type')}</dt>
      <dd>{asset.mimeType}</dd>
      <dt>{t('facet.fact_dimensions')}</dt>
      <dd>{asset.width !== null && asset.height !== null ? `${asset.width} × ${asset.height}` : t('facet.not_reported')}</dd>
      {asset.mediaType === 'video' && (
        <>
          <dt>{t('facet.fact_duration')}</dt>
          <dd>{asset.durationSeconds !== null ? formatMediaTime(asset.durationSeconds) : t('facet.not_reported')}</dd>
        </>
      )}
      <dt>{t('facet.fact_size')}</dt>
      <dd>{formatFacetSize(asset.byteLength)}</dd>
      <dt>{t('facet.fact_origin')}</dt>
      <dd>{spaced(asset.origin)}</dd>
      <dt>{t('facet.fact_location')}</dt>
      <dd>{spaced(asset.location)}</dd>
    </dl>
  );
}

const unavailable_keys: Readonly<Record<string, [MessageKey, MessageKey]>> = {
  missing: ['facet.media_missing', 'facet.media_missing_detail'],
  offline: ['facet.media_offline', 'facet.media_offline_detail'],
  permission_denied: ['facet.permission_required', 'facet.permission_required_detail'],
};

export function FacetUnavailable({ kind }: { kind: string }) {
  const t = useT();
  const [title, detail]: [MessageKey, MessageKey] = unavailable_keys[kind] ?? ['facet.unsupported_media', 'facet.unsupported_media_detail'];
  return (
    <div className="facet-unavailable" role="status">
      <strong>{t(title)}</strong>
      <p>{t(detail)}</p>
    </div>
  );
}

/** The in-place notice of a refused action: the screen it stands on is unchanged. */
export function FacetRefusal({ shown, text }: { shown: boolean; text: string }) {
  if (!shown) return null;
  return (
    <p className="facet-alert" role="alert">
      {text}
    </p>
  );
}

export function FacetStatusBox(props: { title: string; detail: string; alert?: boolean; children?: ReactNode }) {
  return (
    <div className="facet-status-box" role={props.alert ? 'alert' : 'status'}>
      <h2>{props.title}</h2>
      <p>{props.detail}</p>
      <div className="facet-status-box__actions">{props.children}</div>
    </div>
  );
}
