export interface PageLoadStateProps {
  /** The failure text of the page's load, or null while the load is still running. */
  failure: string | null;
  /** What the page shows while it loads. */
  loadingText: string;
}

/**
 * A page that has nothing else to show yet: its load failed (only the failure,
 * with no retry until the page is opened again), or it is still loading.
 */
export function PageLoadState({ failure, loadingText }: PageLoadStateProps) {
  return (
    <section className="page">
      {failure !== null ? (
        <div className="notice error">{failure}</div>
      ) : (
        <div className="loading-panel">{loadingText}</div>
      )}
    </section>
  );
}

export default PageLoadState;
