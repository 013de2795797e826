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
 * the Tab key like any button; a strip narrower than its tabs wraps them.
 */
export function Tabs<K extends string>({ tabs, current, onSelect, label }: TabsProps<K>) {
  return (
    <div className="tabs" role="tablist" aria-label={label}>
      {tabs.map((tab) => (
        <button
          key={tab.key}
          type="button"
          role="tab"
          aria-selected={tab.key === current}
          className={tab.key === current ? "active" : undefined}
          onClick={() => onSelect(tab.key)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

export default Tabs;
