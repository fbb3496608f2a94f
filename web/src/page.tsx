// The page as both its script and the build's render of the empty page show it.
import { StrictMode } from "react";
import App from "./App";

export function Page() {
  return (
    <StrictMode>
      <App />
    </StrictMode>
  );
}
