import type { ReactNode } from "react";
import { LogoIcon } from "../icons";
import "./SidebarNav.css";

export interface SidebarEntry<K extends string> {
  key: K;
  title: string;
  icon: () => ReactNode;
}

export interface SidebarNavProps<K extends string> {
  entries: readonly SidebarEntry<K>[];
  current: K;
  onSelect: (key: K) => void;
}

/** The frame's narrow sidebar: the logo, then one icon button per entry, the current one marked. */
export function SidebarNav<K extends string>({ entries, current, onSelect }: SidebarNavProps<K>) {
  return (
    <aside className="shell-sidebar">
      <div className="shell-brand">
        <LogoIcon />
      </div>
      <nav className="shell-nav">
        {entries.map((entry) => (
          <button
            key={entry.key}
            type="button"
            className={entry.key === current ? "shell-nav-button active" : "shell-nav-button"}
            aria-label={entry.title}
            title={entry.title}
            onClick={() => onSelect(entry.key)}
          >
            {entry.icon()}
          </button>
        ))}
      </nav>
    </aside>
  );
}

export default SidebarNav;
