import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The page-wide defaults first: each component's own sheet comes after them and wins
// where both say something with the same specificity (a finding row's hover, for one).
import "./styles.css";
import App from "./App";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("The page’s root element (#root) is missing.");
}
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
