// How every mermaid diagram of the application is drawn, in the editor's card and in exports:
// one font and size, "basis" curves, each diagram kind at its natural width. Only the theme and
// whether labels are HTML (the editor's card) or SVG text (exports, which a canvas must be able to
// draw) differ.

export interface DiagramLook {
  readonly theme: 'default' | 'dark';
  readonly htmlLabels: boolean;
}

export function diagramSettings({ theme, htmlLabels }: DiagramLook) {
  return {
    startOnLoad: false,
    securityLevel: 'strict' as const,
    theme,
    fontFamily: "'Helvetica Neue', 'PingFang SC', sans-serif",
    themeVariables: { fontSize: '15px' },
    htmlLabels,
    flowchart: { htmlLabels, curve: 'basis' as const, useMaxWidth: false },
    sequence: { useMaxWidth: false },
    gantt: { useMaxWidth: false },
    journey: { useMaxWidth: false },
    pie: { useMaxWidth: false },
    er: { useMaxWidth: false },
    state: { useMaxWidth: false },
    class: { useMaxWidth: false },
  };
}
