// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { filterNotices, licenseTokens, type NoticesFile, type PackageNotice } from "../legal/notices";
import LegalDialog from "./LegalDialog";

const shell = vi.hoisted(() => ({ inShell: true, handlers: new Map<string, () => void>(), listenFails: false }));

vi.mock("../shell", () => ({
  isInShell: () => shell.inShell,
  listen: vi.fn(async (event: string, handler: () => void) => {
    if (shell.listenFails) throw "not granted";
    shell.handlers.set(event, handler);
    return () => shell.handlers.delete(event);
  }),
}));

// jsdom has the dialog element but not its modal behaviour.
beforeAll(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
    this.dispatchEvent(new Event("close"));
  };
});

function pkg(name: string, license: string, extra: Partial<PackageNotice> = {}): PackageNotice {
  return { name, version: "1.0.0", license, repository: null, notices: ["aaaaaaaaaaaa"], ...extra };
}

const file: NoticesFile = {
  web: [
    pkg("react", "MIT", { authors: ["Meta"], repository: "https://github.com/facebook/react" }),
    pkg("@vitejs/plugin-mit-helper", "ISC"),
    pkg("scheduler", "MIT"),
  ],
  appPackages: [
    pkg("libavcodec59", "LGPL-2.1+ / GPL-2+", { version: "", notices: ["bbbbbbbbbbbb", "cccccccccccc", "aaaaaaaaaaaa"] }),
    pkg("apache-commons", "BSD-3-Clause"),
    pkg("httpd", "(MIT OR Apache-2.0) AND Unicode-3.0", { note: "Part of the web server." }),
    pkg("libmisc", "GPL-2.0-only WITH Classpath-exception-2.0"),
  ],
  texts: { aaaaaaaaaaaa: "Text A", bbbbbbbbbbbb: "Text B", cccccccccccc: "Text C" },
};

let fetchMock: ReturnType<typeof vi.fn>;

function answerWith(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status });
}

async function openDialog() {
  await act(async () => {
    shell.handlers.get("qc-third-party-licenses")?.();
  });
}

async function closeDialog() {
  await act(async () => {
    (document.querySelector("dialog") as HTMLDialogElement).close();
  });
}

beforeEach(() => {
  shell.inShell = true;
  shell.listenFails = false;
  shell.handlers.clear();
  fetchMock = vi.fn(async () => answerWith(file));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("licence tokens and search", () => {
  it.each([
    ["MIT", ["mit"]],
    ["LGPL-2.1+ / GPL-2+", ["lgpl-2.1+", "gpl-2+"]],
    ["MIT/Apache-2.0", ["mit", "apache-2.0"]],
    ["(MIT OR Apache-2.0) AND Unicode-3.0", ["mit", "apache-2.0", "and", "unicode-3.0"]],
    ["GPL-2.0-only WITH Classpath-exception-2.0", ["gpl-2.0-only", "classpath-exception-2.0"]],
    ["MIT orange", ["mit", "orange"]],
  ])("%s splits into %j", (license, tokens) => {
    expect(licenseTokens(license)).toEqual(tokens);
  });

  const names = (query: string) => {
    const shown = filterNotices(file, query);
    return [...shown.web, ...shown.appPackages].map((p) => p.name);
  };

  it.each([
    ["", ["react", "@vitejs/plugin-mit-helper", "scheduler", "libavcodec59", "apache-commons", "httpd", "libmisc"]],
    // A name part begins with "mit", so this is a name-or-licence search.
    ["  MIT ", ["react", "@vitejs/plugin-mit-helper", "scheduler", "httpd"]],
    ["gpl", ["libavcodec59", "libmisc"]],
    ["apache", ["apache-commons", "httpd"]],
    ["classpath", ["libmisc"]],
    ["sched", ["scheduler"]],
    ["avcodec", ["libavcodec59"]],
    ["nothing-like-this", []],
  ])("query %j shows %j", (query, expected) => {
    expect(names(query)).toEqual(expected);
  });

  it("MIT with spaces, in any case, is a licence search when no name part begins with it (summit stays out)", () => {
    const plain = { web: file.web.filter((p) => !p.name.includes("mit")), appPackages: file.appPackages };
    plain.web.push(pkg("summit", "ISC"));
    const shown = filterNotices(plain, " mIt  ");
    expect([...shown.web, ...shown.appPackages].map((p) => p.name)).toEqual(["react", "scheduler", "httpd"]);
  });
});

describe("Legal dialog", () => {
  it("opens on the Help-menu event, loads once, and lists both groups", async () => {
    render(<LegalDialog />);
    const dialog = document.querySelector("dialog")!;
    expect(dialog.open).toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
    // The empty page's first render leaves the terms out; they are there once it opens.
    expect(dialog.querySelector(".mk-legal")).toBeNull();
    const showModal = vi.spyOn(dialog, "showModal");
    let filledWhenShown = false;
    showModal.mockImplementation(function (this: HTMLDialogElement) {
      filledWhenShown = this.querySelector("#legal-terms-title") !== null;
      this.open = true;
    });

    await openDialog();
    expect(dialog.open).toBe(true);
    expect(filledWhenShown).toBe(true);
    expect(screen.getByRole("heading", { level: 2, name: "Legal" })).toHaveAttribute("id", "legal-title");
    expect(fetchMock).toHaveBeenCalledWith("/third-party-notices.json");
    const search = await screen.findByRole("searchbox", { name: "Search packages" });
    expect(search).toHaveAttribute("placeholder", "Search 7 packages by name or license");
    expect(screen.getByRole("heading", { level: 4, name: "In the window (3)" })).toBeInTheDocument();
    expect(document.getElementById("legal-appPackages")).toHaveTextContent("In the app (4)");

    await closeDialog();
    await openDialog();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("searchbox")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 3, name: "Terms of use" })).toBeInTheDocument();
  });

  it("closing while loading gives the load up; the next opening loads again", async () => {
    let first!: (r: Response) => void;
    fetchMock.mockImplementationOnce(() => new Promise<Response>((r) => (first = r)));
    render(<LegalDialog />);
    await openDialog();
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    await closeDialog();
    await act(async () => first(answerWith({ web: [], appPackages: [], texts: {} })));
    await openDialog();
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(await screen.findByPlaceholderText("Search 7 packages by name or license")).toBeInTheDocument();
  });

  it("a missing file shows the missing text and keeps the terms", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fetchMock.mockImplementation(async () => new Response("", { status: 404 }));
    render(<LegalDialog />);
    await openDialog();
    expect(
      await screen.findByText(
        "The list is written when the app is built, so this copy does not have it. Installed copies of Morbakuvet QC do.",
      ),
    ).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("qc: could not load third-party notices", new Error("notices: HTTP 404"));
    expect(screen.getByRole("heading", { level: 4, name: "1. Your work" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 4, name: "9. Contact" })).toBeInTheDocument();
    await closeDialog();
    await openDialog();
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("a query that matches nothing says so and shows no group", async () => {
    render(<LegalDialog />);
    await openDialog();
    fireEvent.change(await screen.findByRole("searchbox"), { target: { value: "zzz" } });
    expect(screen.getByText("No package matches “zzz”.")).toBeInTheDocument();
    expect(document.querySelector(".mk-legal-group")).toBeNull();
  });

  it("a package shows its texts only when opened, each in order, with its details", async () => {
    render(<LegalDialog />);
    await openDialog();
    await screen.findByRole("searchbox");
    const row = screen.getByText("libavcodec59").closest("details")!;
    expect(within(row).queryByText("1.0.0")).toBeNull();
    expect(row.querySelector("pre")).toBeNull();
    await act(async () => {
      row.open = true;
      row.dispatchEvent(new Event("toggle"));
    });
    const blocks = within(row).getAllByLabelText("libavcodec59 license text");
    expect(blocks.map((b) => b.textContent)).toEqual(["Text B", "Text C", "Text A"]);
    expect(row.querySelector(".mk-legal-meta")).toBeNull();

    const react = screen.getByText("react").closest("details")!;
    await act(async () => {
      react.open = true;
      react.dispatchEvent(new Event("toggle"));
    });
    expect(within(react).getByText("1.0.0")).toHaveClass("mk-legal-package-version");
    expect(within(react).getByText("Meta")).toBeInTheDocument();
    expect(within(react).getByText("https://github.com/facebook/react")).toHaveClass("mk-legal-repository");
  });

  it("outside the shell, or when listening fails, the dialog never opens", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.listenFails = true;
    render(<LegalDialog />);
    await act(async () => {});
    expect(errors).toHaveBeenCalledWith("Could not open QC’s Legal dialog", "not granted");
    cleanup();
    shell.listenFails = false;
    shell.inShell = false;
    render(<LegalDialog />);
    await act(async () => {});
    expect(shell.handlers.size).toBe(0);
  });
});
