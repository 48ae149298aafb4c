import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { en } from "./en";

/** Registers the tables and picks the language; keys missing from it read the English table. */
export function initTranslations(language: string) {
  return i18n.use(initReactI18next).init({
    resources: { en: { translation: en } },
    lng: language,
    fallbackLng: "en",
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
