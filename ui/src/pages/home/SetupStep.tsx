import { CheckIcon, PhoneIcon, WarningIcon } from "../../icons";

export type SetupTone = "ready" | "info" | "warning" | "error";

export interface SetupStepProps {
  tone: SetupTone;
  title: string;
  description: string;
  meta?: string;
  badge?: string;
}

export function SetupStepIcon({ tone }: { tone: SetupTone }) {
  if (tone === "ready") {
    return <CheckIcon />;
  }
  if (tone === "info") {
    return <PhoneIcon />;
  }
  return <WarningIcon />;
}

export function SetupStep({ tone, title, description, meta, badge }: SetupStepProps) {
  return (
    <article className={`setup-step setup-step-${tone}`}>
      <div className="setup-step-icon">
        <SetupStepIcon tone={tone} />
      </div>
      <div className="setup-step-body">
        <div className="setup-step-title-row">
          <h3>{title}</h3>
          {meta !== undefined && <code>{meta}</code>}
          {badge !== undefined && <span className={`status-badge status-badge-${tone}`}>{badge}</span>}
        </div>
        <p>{description}</p>
      </div>
    </article>
  );
}
