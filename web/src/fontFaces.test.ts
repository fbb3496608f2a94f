// The faces the warm-up loads against the style sheets as written: the sheets name their
// families only through the two font variables, and the list names faces they use.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { OPEN_MOVIE_FONTS } from "./fontWarmup";

const sheet = (path: string) => readFileSync(new URL(path, import.meta.url), "utf8");
const styles = sheet("./styles.css");
// The style sheets, rule by rule: what they ask of the fonts.
const SHEETS = {
  styles,
  scanPanel: sheet("./components/scanPanel.css"),
  legalDialog: sheet("./components/LegalDialog.css"),
  updateNotice: sheet("./components/UpdateNotice.css"),
};

interface FontRule {
  sheet: string;
  selector: string;
  family: string | null;
  size: string | null;
  weight: string | null;
}

function fontRules(): FontRule[] {
  const rules: FontRule[] = [];
  for (const [sheet, text] of Object.entries(SHEETS)) {
    const css = text.replace(/\/\*[\s\S]*?\*\//g, "");
    for (const [, selector = "", body = ""] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const value = (name: string) => new RegExp(`(?:^|;)\\s*${name}\\s*:\\s*([^;]+)`).exec(body)?.[1]?.trim() ?? null;
      const rule: FontRule = { sheet, selector: selector.trim(), family: value("font-family"), size: value("font-size"), weight: value("font-weight") };
      const shorthand = value("font");
      if (shorthand !== null && shorthand !== "inherit") {
        const [, weight, size, family] = /^(?:(\d{3}|bold|normal)\s+)?(\d+px)\s+(.+)$/.exec(shorthand) ?? [];
        expect(size, `${sheet}: ${selector.trim()}: font: ${shorthand}`).toBeDefined();
        Object.assign(rule, { family, size, weight: weight ?? "400" });
      }
      if (rule.family !== null || rule.size !== null || rule.weight !== null) rules.push(rule);
    }
  }
  return rules;
}

const FONT_VARIABLES = ["var(--qc-ui-font)", "var(--qc-mono-font)"];

describe("the faces it warms and the style sheets", () => {
  const rules = fontRules();

  it("the sheets name families only through the two font variables, both defined once at the root", () => {
    const written = rules.filter((r) => r.family !== null && r.family !== "inherit" && !FONT_VARIABLES.includes(r.family));
    expect(written.map((r) => `${r.sheet}: ${r.selector}: ${r.family}`)).toEqual([]);
    for (const variable of ["--qc-ui-font", "--qc-mono-font"]) {
      expect(styles.match(new RegExp(`${variable}:`, "g")), variable).toHaveLength(1);
    }
  });

  it("every face it warms is one the sheets use, and every monospaced size of an opened movie's panels is warmed", () => {
    const sizes = new Set(rules.map((r) => r.size));
    const weights = new Set(["400", "700", ...rules.map((r) => r.weight)]); // 700: bold text
    for (const face of OPEN_MOVIE_FONTS) {
      const [, weight = "", size = "", family = ""] = /^(\d{3}) (\d+px) (.+)$/.exec(face) ?? [];
      expect([weights.has(weight), sizes.has(size), FONT_VARIABLES.includes(family)], face).toEqual([true, true, true]);
    }
    // The Legal dialog's notices are not part of an opened movie's page.
    const mono = rules.filter((r) => r.family === "var(--qc-mono-font)" && r.sheet !== "legalDialog");
    for (const rule of mono) {
      const face = `${rule.weight ?? "400"} ${rule.size ?? "12px"} var(--qc-mono-font)`;
      expect(OPEN_MOVIE_FONTS, `${rule.sheet}: ${rule.selector}`).toContain(face);
    }
  });
});
