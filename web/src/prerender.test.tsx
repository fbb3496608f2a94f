// @vitest-environment jsdom
import { act } from "@testing-library/react";
import { hydrateRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { withPrerenderedPage } from "../scripts/prerender.mjs";
import { Page } from "./page";
import { renderEmptyPage } from "./prerender";

vi.mock("./shell", async () => (await import("./test/fakeShell")).makeFakeShell());

it("the empty page the build renders is the page's own first render: it is taken over as it stands", async () => {
  const markup = renderEmptyPage();
  expect(markup).toContain("<h1>Movie inspector</h1>");
  expect(markup).toContain("Drop a MOV, MP4, or M4V here, or choose Open movie.");
  const root = document.createElement("div");
  root.innerHTML = markup;
  document.body.append(root);
  const mismatches: unknown[] = [];
  const errors = vi.spyOn(console, "error").mockImplementation(() => {});
  await act(async () => {
    hydrateRoot(root, <Page />, { onRecoverableError: (error) => mismatches.push(error) });
  });
  expect(mismatches).toEqual([]);
  expect(errors).not.toHaveBeenCalled();
  expect(root.innerHTML).toBe(markup);
});

it("the built index.html gets the markup as it is and its script through /start.js; without either place it fails", () => {
  const built =
    '<head><script type="module" crossorigin src="/assets/index-A1.js"></script></head><body><div id="root"></div></body>';
  const markup = "<p>Costs $&amp; $' $` $$ and $1</p>";
  expect(withPrerenderedPage(built, markup)).toBe(
    '<head><script src="/start.js" data-page-script="/assets/index-A1.js" defer></script></head>' +
      `<body><div id="root">${markup}</div></body>`,
  );
  expect(() => withPrerenderedPage(built.replace('<div id="root"></div>', ""), markup)).toThrow(/no empty root/);
  expect(() => withPrerenderedPage(built.replace(/<script.*<\/script>/, ""), markup)).toThrow(/no module script/);
});
