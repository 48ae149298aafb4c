import "@mantine/core/styles.css";
import "@mantine/notifications/styles.css";
import "./theme.css";
import { initTranslations } from "./i18n";
import { loadServiceOverrides } from "./services";
import { storedLanguage } from "./state/settings";
import { mountApp } from "./App";

// Start-up: translations first, then the root view; the rest runs once it is mounted.
void initTranslations(storedLanguage());
void loadServiceOverrides();
mountApp(document.getElementById("app")!);
