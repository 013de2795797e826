import type { MouseEvent } from "react";
import "./Tabs.css";

export interface TabItem<K extends string> {
  key: K;
  label: string;
}

export interface TabsProps<K extends string> {
  tabs: readonly TabItem<K>[];
  current: K;
  onSelect: (key: K) => void;
  /** The tab strip's accessible name. */
  label: string;
}

/**
 * A strip of tab buttons, the current one underlined. Tabs are reached with
 * the Tab key like any button. When the strip is narrower than its tabs it
 * scrolls sideways, and a tab that is clicked is brought fully into view.
 */
export function Tabs<K extends string>({ tabs, current, onSelect, label }: TabsProps<K>) {
  const choose = (key: K) => (event: MouseEvent<HTMLButtonElement>) => {
    const button = event.currentTarget;
    const strip = button.parentElement;
    if (strip && strip.scrollWidth > strip.clientWidth) {
      const left = button.offsetLeft - strip.offsetLeft;
      if (left < strip.scrollLeft) strip.scrollLeft = left;
      else if (left + button.offsetWidth > strip.scrollLeft + strip.clientWidth) {
        strip.scrollLeft = left + button.offsetWidth - strip.clientWidth;
      }
    }
    onSelect(key);
  };
  return (
    <div className="tabs" role="tablist" aria-label={label}>
      {tabs.map((tab) => (
        <button
          key={tab.key}
          type="button"
          role="tab"
          aria-selected={tab.key === current}
          className={tab.key === current ? "active" : undefined}
          onClick={choose(tab.key)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

export default Tabs;
