// Rendered when the page is built: the empty page's markup goes into index.html, so a start
// shows the whole page at its first paint and the script only takes it over.
import { renderToString } from "react-dom/server";
import { Page } from "./page";

export function renderEmptyPage(): string {
  return renderToString(<Page />);
}
