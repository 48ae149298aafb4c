import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { be } from "./be";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { it } from "./it";
import { ko } from "./ko";
import { nb } from "./nb";
import type { Table } from "./ns";
import { pl } from "./pl";
import { pt } from "./pt";
import { ru } from "./ru";
import { tr } from "./tr";
import { uk } from "./uk";
import { zhCN } from "./zhCN";
import { zhTW } from "./zhTW";

/** Every language's own table, under its full code; "en_US" has none and reads "en". */
export const TABLES: Record<string, Table> = {
  en,
  be_BY: be,
  zh_CN: zhCN,
  zh_TW: zhTW,
  fr_FR: fr,
  pl_PL: pl,
  nb_NO: nb,
  pt_PT: pt,
  ru_RU: ru,
  es_ES: es,
  it_IT: it,
  uk_UA: uk,
  tr_TR: tr,
  ko_KR: ko,
  de_DE: de,
};

/** Registers the tables and picks the language; keys missing from it read the English table. */
export function initTranslations(language: string) {
  return i18n.use(initReactI18next).init({
    resources: Object.fromEntries(Object.entries(TABLES).map(([code, table]) => [code, { translation: table }])),
    lng: language,
    fallbackLng: "en",
    // "de_DE" is one language: no "de" is derived from it.
    load: "currentOnly",
    nonExplicitSupportedLngs: false,
    // Keys are flat: "Settings.Appearance.FontSize.Desc" is one key, not a path.
    keySeparator: false,
    nsSeparator: false,
    returnNull: false,
    showSupportNotice: false,
    // Texts are shown as plain text, so inserted values stay as they are.
    interpolation: { escapeValue: false },
  });
}

export { i18n };

/** Makes a language active at once and stores it as plain text; clearing stores "en_US". */
export async function changeLanguage(code: string | null) {
  const language = code || "en_US";
  window.localStorage.setItem("lang", language);
  await i18n.changeLanguage(language);
}
