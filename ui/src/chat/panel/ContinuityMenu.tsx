// The continuity menu of the conversation on screen: its atlas's policy and status, the two
// policies the user may set, and the way out of a frozen index (an edited conversation is
// rebuilt, a copied one confirmed as the canonical history). Reading and every change go through
// the page's continuity; this only shows the store and forwards the clicks.

import { useEffect } from 'react';
import { useT } from '../../i18n';
import { useContinuityStore, type ContinuityPolicy } from '../continuity';

export interface ContinuityMenuPorts {
  openMenu(chatFilename: string): Promise<void>;
  choosePolicy(chatFilename: string, policy: ContinuityPolicy): Promise<void>;
  rebuild(chatFilename: string): Promise<void>;
  resolveConflict(chatFilename: string): Promise<void>;
}

const choices: ReadonlyArray<{ policy: ContinuityPolicy; key: 'chat.context_policy_ask' | 'chat.context_policy_recent_only' }> = [
  { policy: 'ask', key: 'chat.context_policy_ask' },
  { policy: 'recent_only', key: 'chat.context_policy_recent_only' },
];

const policy_keys = { ask: 'chat.context_policy_ask', recent_only: 'chat.context_policy_recent_only', atlas: 'chat.context_policy_atlas' } as const;

export function ContinuityMenu(props: { chatFilename: string; ports: ContinuityMenuPorts }) {
  const t = useT();
  const menu = useContinuityStore((s) => s.menu);
  const { chatFilename, ports } = props;

  useEffect(() => {
    void ports.openMenu(chatFilename);
  }, [chatFilename, ports]);

  const ready = menu.filename === chatFilename && !menu.loading;
  const frozen = menu.status === 'conflict';
  return (
    <section className="chat-continuity" data-testid="continuity-menu" aria-label={t('chat.context_menu_open')}>
      {!ready ? <p className="chat-continuity__status">{t('common.loading')}</p> : null}
      {ready && menu.status === null ? <p className="chat-continuity__status">{t('chat.context_menu_no_index')}</p> : null}
      {ready && menu.status !== null ? <p className="chat-continuity__status">{t('chat.context_menu_status', { status: menu.status })}</p> : null}
      {ready && menu.policy !== null ? (
        <p className="chat-continuity__policy">{t('chat.context_menu_policy', { policy: t(policy_keys[menu.policy]) })}</p>
      ) : null}
      {ready && menu.status === 'active' ? <p className="chat-continuity__note">{t('chat.context_menu_atlas_active')}</p> : null}
      {ready && menu.status === 'source_changed' ? (
        <div className="chat-continuity__frozen">
          <p>{t('chat.context_menu_source_changed')}</p>
          <button type="button" disabled={menu.busy} onClick={() => void ports.rebuild(chatFilename)}>
            {t('chat.context_menu_rebuild')}
          </button>
        </div>
      ) : null}
      {ready && frozen ? (
        <div className="chat-continuity__frozen">
          <p>{t('chat.context_menu_conflict')}</p>
          <button type="button" disabled={menu.busy} onClick={() => void ports.resolveConflict(chatFilename)}>
            {t('chat.context_menu_resolve')}
          </button>
        </div>
      ) : null}
      <div role="radiogroup" aria-label={t('chat.context_menu_open')}>
        {choices.map((choice) => (
          <label key={choice.policy} className="chat-continuity__choice">
            <input
              type="radio"
              name={`continuity-${chatFilename}`}
              value={choice.policy}
              checked={menu.policy === choice.policy}
              disabled={!ready || frozen || menu.busy}
              onChange={() => void ports.choosePolicy(chatFilename, choice.policy)}
            />
            <span>{t(choice.key)}</span>
          </label>
        ))}
      </div>
      {menu.notice ? (
        <p className="chat-continuity__notice" role={menu.notice.kind === 'error' ? 'alert' : 'status'}>
          {menu.notice.text}
        </p>
      ) : null}
    </section>
  );
}
