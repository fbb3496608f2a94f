import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import "./styles.css";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("The page’s root element (#root) is missing.");
}
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
