import { CopyIcon } from "../icons";
import "./CopyValueButton.css";

export interface CopyValueButtonProps {
  value: string;
  label: string;
}

/** Writes the value to the clipboard; no confirmation and no error is shown. */
export function copyText(value: string): void {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") {
    return;
  }
  try {
    clipboard.writeText(value).catch(() => {});
  } catch {
    // A clipboard that refuses the write is not reported.
  }
}

export function CopyValueButton({ value, label }: CopyValueButtonProps) {
  return (
    <button type="button" className="copy-value-button" aria-label={`复制${label}`} onClick={() => copyText(value)}>
      <CopyIcon />
      复制
    </button>
  );
}

export default CopyValueButton;
