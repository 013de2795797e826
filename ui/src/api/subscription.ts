import type { Unsubscribe } from "./bridge";

/**
 * Holds a subscription that is still being set up, for a component effect.
 * The returned function ends it: at once when it has arrived, or the moment it
 * arrives. A failed subscription or unsubscription is dropped silently, since
 * the page reports neither.
 */
export function holdSubscription(pending: Promise<Unsubscribe>): () => void {
  let released = false;
  let unsubscribe: Unsubscribe | null = null;
  const end = (fn: Unsubscribe) => {
    fn().catch(() => {});
  };
  pending.then(
    (fn) => {
      if (released) {
        end(fn);
      } else {
        unsubscribe = fn;
      }
    },
    () => {},
  );
  return () => {
    if (released) {
      return;
    }
    released = true;
    if (unsubscribe) {
      end(unsubscribe);
      unsubscribe = null;
    }
  };
}
