// The terms of use shown in the Legal dialog.

export interface TermsSection {
  heading: string;
  paragraphs: string[];
  bullets?: string[];
  after?: string[];
}

export interface Terms {
  product: string;
  lastUpdated: string;
  introduction: string[];
  sections: TermsSection[];
}

export const MAKER = "Morbakuvet Film Tools";
export const CONTACT_ADDRESS = "legal@qc.morbakuvet.example";

export const terms: Terms = {
  product: "Morbakuvet QC",
  lastUpdated: "December 1, 2026",
  introduction: [
    `These terms cover Morbakuvet QC (“the app”), published by ${MAKER} (“we”, “us”). By installing or using the app you agree to them. If you do not agree, do not use the app. You can read these terms at any time from the Help menu (Help › Legal…).`,
  ],
  sections: [
    {
      heading: "Your work",
      paragraphs: [
        "Your films, and the reports the app makes about them, belong to you. We claim no rights in them.",
      ],
    },
    {
      heading: "A check, not a guarantee",
      paragraphs: [
        "The app reports what its checks find. It can miss problems, and it can flag things that are fine.",
        "A clean report does not mean that a file will pass the quality control of a festival, distributor or broadcaster, and nobody promises that it will. Watch and listen to your film before you deliver it.",
      ],
    },
    {
      heading: "No warranty",
      paragraphs: [
        "The app is provided “as is” and “as available”, without any warranty, express or implied, including warranties of merchantability, fitness for a particular purpose, accuracy and non-infringement.",
        "We do not promise that the app is free of errors, that it will keep working, or that it suits your purpose. You use it at your own risk.",
      ],
    },
    {
      heading: "No liability",
      paragraphs: [
        `To the fullest extent the law allows, ${MAKER} and the people who make the app are not liable for damages of any kind arising from the app or its use, including lost or damaged files, missed deadlines, rejected or failed deliveries, and lost profits or revenue, whatever the legal basis and even if we were told such damages were possible.`,
        "Where the law allows only a limit on liability, our total liability is the amount you paid for the app, which is nothing if you got it free.",
        "Liability that the law does not allow to be limited is not limited by these terms. If any part of these terms cannot be enforced, the rest stays in force.",
      ],
    },
    {
      heading: "Updates and changes",
      paragraphs: [
        "We may change the app or stop offering it. Each version comes with the terms that apply to it; using a newer version means accepting its terms.",
      ],
    },
    {
      heading: "Open-source software",
      paragraphs: [
        "The app includes open-source software that comes under its own licenses. Those packages are listed under Help › Legal…, and nothing in these terms limits your rights under their licenses.",
      ],
    },
    {
      heading: "What the app sends",
      paragraphs: [
        "The app works on your computer. It needs no account, sends no analytics, and never uploads your films or reports. The one thing it sends is:",
      ],
      bullets: [
        "The update check. Once a day, and whenever you choose Help › Check for Updates…, the app asks our release server whether a newer version exists. You can turn off the daily check by clearing “Check for updates automatically” in the update notice. An update is downloaded only when you choose to install it.",
      ],
      after: ["Like any server that receives a request over the internet, our release server can see your IP address."],
    },
    {
      heading: "Other software",
      paragraphs: [
        "The app can use FFmpeg when you have installed it separately. FFmpeg, and any other software you install, is not ours: it comes under its own license, and we are not responsible for it.",
      ],
    },
    {
      heading: "Contact",
      paragraphs: [`For questions about these terms, write to ${CONTACT_ADDRESS}.`],
    },
  ],
};
