// Stand-in for the sidebar column until it lands: an empty column.

export function Sidebar() {
  return <aside className="sidebar" aria-label="sidebar" />;
}
