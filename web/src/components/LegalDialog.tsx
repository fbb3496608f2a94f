// The Legal dialog: the terms of use and the open-source packages the page
// and the program are built from, opened by the Help menu's "Legal…".
import { useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { fetchNotices, filterNotices, type NoticesFile, type PackageNotice } from "../legal/notices";
import { terms, type Terms } from "../legal/terms";
import { isInShell, listen } from "../shell";
import "./LegalDialog.css";

type NoticesState = { kind: "loading" } | { kind: "ready"; file: NoticesFile } | { kind: "missing" };

export default function LegalDialog() {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const [active, setActive] = useState(false);
  // The terms and notices are most of the page's elements: they are rendered once the dialog
  // first opens, not in the empty page's first render, which every start waits for.
  const [shown, setShown] = useState(false);
  const [notices, setNotices] = useState<NoticesState>({ kind: "loading" });
  // A load counts as started until it is given up; once finished it is never repeated.
  const loadStarted = useRef(false);
  const loadFinished = useRef(false);

  useEffect(() => {
    if (!isInShell()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("qc-third-party-licenses", () => {
      const dialog = dialogRef.current;
      if (dialog === null || dialog.open) return;
      // Filled before it opens, so it never shows empty and focus lands as it always has.
      flushSync(() => {
        setShown(true);
        setActive(true);
      });
      dialog.showModal();
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      (error: unknown) => console.error("Could not open QC’s Legal dialog", error),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    if (!active || loadStarted.current) return;
    loadStarted.current = true;
    let givenUp = false;
    fetchNotices().then(
      (file) => {
        if (givenUp) return;
        loadFinished.current = true;
        setNotices({ kind: "ready", file });
      },
      (error: unknown) => {
        if (givenUp) return;
        loadFinished.current = true;
        console.error("qc: could not load third-party notices", error);
        setNotices({ kind: "missing" });
      },
    );
    return () => {
      if (loadFinished.current) return;
      givenUp = true;
      loadStarted.current = false;
    };
  }, [active]);

  return (
    <dialog ref={dialogRef} className="legal-dialog" aria-labelledby="legal-title" onClose={() => setActive(false)}>
      <header className="legal-header">
        <div>
          <h2 id="legal-title">Legal</h2>
          <p className="mk-legal-faint">{terms.product}</p>
        </div>
        <form method="dialog">
          <button type="submit" className="legal-close" aria-label="Close">
            ×
          </button>
        </form>
      </header>
      <div className="legal-body" role="region" tabIndex={0} aria-label="Terms of use and third-party software">
        {shown && (
          <div className="mk-legal">
            <TermsSection terms={terms} />
            <section className="mk-legal-section" id="legal-third-party" aria-labelledby="legal-third-party-title">
              <h3 className="mk-legal-heading" id="legal-third-party-title">
                Third-party software
              </h3>
              <p>
                {terms.product} is built with open-source software. Each package's license and copyright notice is
                below. Source code for the packages under the Mozilla Public License is available from the repository
                listed with each one. QC also uses a separately installed copy of FFmpeg when available; FFmpeg has its
                own license.
              </p>
              {notices.kind === "loading" ? <p className="mk-legal-faint">Loading…</p> : null}
              {notices.kind === "missing" ? (
                <p className="mk-legal-faint">
                  The list is written when the app is built, so this copy does not have it. Installed copies of{" "}
                  {terms.product} do.
                </p>
              ) : null}
              {notices.kind === "ready" ? <PackageList file={notices.file} /> : null}
            </section>
          </div>
        )}
      </div>
    </dialog>
  );
}

function TermsSection({ terms }: { terms: Terms }) {
  return (
    <section className="mk-legal-section mk-legal-terms" id="legal-terms" aria-labelledby="legal-terms-title">
      <h3 className="mk-legal-heading" id="legal-terms-title">
        Terms of use
      </h3>
      <p className="mk-legal-faint">Last updated {terms.lastUpdated}</p>
      {terms.introduction.map((text) => (
        <p key={text}>{text}</p>
      ))}
      {terms.sections.map((section, index) => (
        <div className="mk-legal-part" key={section.heading}>
          <h4 className="mk-legal-subheading">
            {index + 1}. {section.heading}
          </h4>
          {section.paragraphs.map((text) => (
            <p key={text}>{text}</p>
          ))}
          {section.bullets ? (
            <ul className="mk-legal-bullets">
              {section.bullets.map((text) => (
                <li key={text}>{text}</li>
              ))}
            </ul>
          ) : null}
          {section.after?.map((text) => (
            <p key={text}>{text}</p>
          ))}
        </div>
      ))}
    </section>
  );
}

const groups = [
  { id: "web", title: "In the window" },
  { id: "appPackages", title: "In the app" },
] as const;

function PackageList({ file }: { file: NoticesFile }) {
  const [query, setQuery] = useState("");
  const shown = useMemo(() => filterNotices(file, query), [file, query]);
  const total = file.web.length + file.appPackages.length;
  const nothing = shown.web.length === 0 && shown.appPackages.length === 0;
  return (
    <div className="mk-legal-list">
      <input
        type="search"
        className="mk-legal-search"
        aria-label="Search packages"
        placeholder={`Search ${total} packages by name or license`}
        value={query}
        onChange={(event) => setQuery(event.currentTarget.value)}
      />
      {nothing ? <p className="mk-legal-faint">No package matches “{query}”.</p> : null}
      {groups.map(({ id, title }) =>
        shown[id].length === 0 ? null : (
          <section className="mk-legal-group" id={`legal-${id}`} key={id} aria-labelledby={`legal-${id}-title`}>
            <h4 className="mk-legal-group-title" id={`legal-${id}-title`}>
              {title} ({shown[id].length})
            </h4>
            <div className="mk-legal-packages">
              {shown[id].map((pkg) => (
                <PackageRow key={`${pkg.name}@${pkg.version}`} pkg={pkg} texts={file.texts} />
              ))}
            </div>
          </section>
        ),
      )}
    </div>
  );
}

function PackageRow({ pkg, texts }: { pkg: PackageNotice; texts: Record<string, string> }) {
  // The texts are large: they are put in the page only while the row is open.
  const [open, setOpen] = useState(false);
  return (
    <details className="mk-legal-package" onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>
        <span className="mk-legal-package-name">{pkg.name}</span>
        {pkg.version !== "" ? <span className="mk-legal-package-version">{pkg.version}</span> : null}
        <span className="mk-legal-package-license">{pkg.license}</span>
      </summary>
      {open ? (
        <div className="mk-legal-package-body">
          {pkg.note ? <p className="mk-legal-meta">{pkg.note}</p> : null}
          {pkg.authors && pkg.authors.length > 0 ? <p className="mk-legal-meta">{pkg.authors.join(", ")}</p> : null}
          {pkg.repository ? <p className="mk-legal-meta mk-legal-repository">{pkg.repository}</p> : null}
          {pkg.fromRepository ? (
            <p className="mk-legal-meta">The package does not include a license file; this is its source repository's.</p>
          ) : null}
          {pkg.standardText ? (
            <p className="mk-legal-meta">
              The package does not include a license file; the standard text of its license follows.
            </p>
          ) : null}
          {pkg.notices.map((id, index) =>
            texts[id] === undefined ? null : (
              <pre className="mk-legal-notice" key={`${id}-${index}`} tabIndex={0} aria-label={`${pkg.name} license text`}>
                {texts[id]}
              </pre>
            ),
          )}
        </div>
      ) : null}
    </details>
  );
}
