// @vitest-environment jsdom
import { act } from "@testing-library/react";
import { hydrateRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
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
