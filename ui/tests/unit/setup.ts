import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__NIMBREL_IPC__;
  try {
    window.localStorage.clear();
  } catch {
    // a test may have replaced the storage with one that throws
  }
});
