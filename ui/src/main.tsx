import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/shared.css";
import { startupTraceFromFrontend } from "./api";
import { App } from "./App";

// A trace that cannot be delivered changes nothing in the interface.
const ignore = () => {};

startupTraceFromFrontend("main start").catch(ignore);
const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
startupTraceFromFrontend("main render called").catch(ignore);
