// The record view: how the editor shows a note whose `quor:minutes_role` is "record".

import './minutes.css';
import { useT } from '../i18n';
import { splitFrontMatter } from '../vault';
import { readMinutesFrontMatter } from './minutesFrontMatter';
import { MinutesSeal } from './MinutesSeal';
import { recordSections } from './minutesViewText';

export function MinutesArchiveView({ filePath, content }: { filePath: string; content: string }) {
  const t = useT();
  const fm = readMinutesFrontMatter(content);
  const { body } = splitFrontMatter(content);
  const fileName = filePath.slice(filePath.lastIndexOf('/') + 1).replace(/\.md$/i, '');
  const title = typeof fm.title === 'string' && fm.title.trim() !== '' ? fm.title : fileName;
  const status = fm['quor:minutes_status'];
  const date = typeof fm['quor:minutes_date'] === 'string' ? fm['quor:minutes_date'] : null;
  const rawAttendees = fm['quor:minutes_attendees'];
  const attendees = Array.isArray(rawAttendees) && rawAttendees.every((a) => typeof a === 'string') ? (rawAttendees as string[]) : [];
  return (
    <article className="minutes-record" data-testid="minutes-record">
      <p className="minutes-record__kicker">{t('minutes.record_kicker')}</p>
      <h1>{title}</h1>
      {status === 'sealed' ? <MinutesSeal size="stamp" /> : status === 'draft' ? <span className="minutes-badge">{t('minutes.badge_draft')}</span> : null}
      <dl>
        {date ? (
          <>
            <dt>{t('minutes.row_date')}</dt>
            <dd>{date}</dd>
          </>
        ) : null}
        {attendees.length > 0 ? (
          <>
            <dt>{t('minutes.row_attendees')}</dt>
            <dd>{attendees.join(' · ')}</dd>
          </>
        ) : null}
      </dl>
      {recordSections(body).map((section, index) => (
        <section key={index}>
          {section.heading !== null ? <h2>{section.heading}</h2> : null}
          <p className="minutes-record__body">{section.body}</p>
        </section>
      ))}
    </article>
  );
}
