import { createRoot, hydrateRoot } from "react-dom/client";
// The page-wide defaults first: each component's own sheet comes after them and wins
// where both say something with the same specificity (a finding row's hover, for one).
import "./styles.css";
import { Page } from "./page";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("The page’s root element (#root) is missing.");
}
// The built page arrives with the empty page already in it (the build renders it); the
// development server's does not.
if (root.firstElementChild !== null) {
  hydrateRoot(root, <Page />, {
    onRecoverableError: (error) => console.error("The page’s built markup did not match its first render:", error),
  });
} else {
  createRoot(root).render(<Page />);
}
