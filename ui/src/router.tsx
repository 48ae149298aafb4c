import { createRootRouteWithContext, createRoute, createRouter, redirect } from "@tanstack/react-router";
import { ActivityPage } from "./components/activity/ActivityPage";
import { AppLayout } from "./components/AppLayout";
import { ErrorScreen } from "./components/ErrorScreen";
import { DatabaseView } from "./components/databaseView/DatabaseView";
import { TabBar } from "./components/tabs/TabBar";
import { AccountsPage } from "./pages/AccountsPage";
import { DatabasesPage } from "./pages/DatabasesPage";
import { EnginesPage } from "./pages/EnginesPage";
import { enginesSearch } from "./state/engineRecords";
import { FilesPage } from "./pages/FilesPage";
import { LivePage } from "./pages/LivePage";
import { SettingsPage } from "./pages/SettingsPage";
import { storedView } from "./state/databaseView";
import { type Dirs, loadDirs } from "./state/dirs";

export type RouterContext = { loadDirs: () => Promise<Dirs> };

declare const __APP_VERSION__: string;

const rootRoute = createRootRouteWithContext<RouterContext>()({ component: AppLayout });

const boardRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/",
  loader: ({ context }) => context.loadDirs(),
  component: TabBar,
});
// The window opens the page under its file name; the board page is its route.
const indexFileRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/index.html",
  beforeLoad: () => {
    throw redirect({ to: "/", replace: true });
  },
});
const accountsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/accounts",
  component: AccountsPage,
});
const filesRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/files",
  loader: ({ context }) => context.loadDirs(),
  component: function Files() {
    const { documentDir } = filesRoute.useLoaderData();
    return <FilesPage documentDir={documentDir} />;
  },
});
/** The title of the database that the database view's stored state has selected. */
function selectedDatabase(): string | null {
  const database = storedView().database;
  return database && database.type !== "error" && typeof database.title === "string" && database.title !== ""
    ? database.title
    : null;
}

const databasesRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/databases/",
  beforeLoad: () => {
    const title = selectedDatabase();
    // The router encodes the title as one path segment ("/", "#", "?" and "%" included).
    if (title) throw redirect({ to: "/databases/$databaseId", params: { databaseId: title } });
  },
  component: DatabasesPage,
});
const databaseRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/databases/$databaseId",
  component: function Database() {
    return <DatabaseView databaseId={databaseRoute.useParams().databaseId} />;
  },
});
const enginesRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/engines",
  validateSearch: enginesSearch,
  component: function Engines() {
    const { selected } = enginesRoute.useSearch();
    const navigate = enginesRoute.useNavigate();
    return (
      <EnginesPage
        selected={selected}
        setSelected={(index) => void navigate({ search: index === null ? {} : { selected: index } })}
      />
    );
  },
});
const liveRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/live",
  component: LivePage,
});
const activityRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/activity",
  component: ActivityPage,
});
const settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/settings",
  loader: async ({ context }) => ({ ...(await context.loadDirs()), version: __APP_VERSION__ }),
  component: function Settings() {
    const { documentDir, version } = settingsRoute.useLoaderData();
    return <SettingsPage version={version} documentDir={documentDir} />;
  },
});

const routeTree = rootRoute.addChildren([
  boardRoute,
  indexFileRoute,
  accountsRoute,
  filesRoute,
  databasesRoute,
  databaseRoute,
  enginesRoute,
  liveRoute,
  activityRoute,
  settingsRoute,
]);

export const router = createRouter({
  routeTree,
  context: { loadDirs },
  defaultErrorComponent: ErrorScreen,
});

declare module "@tanstack/react-router" {
  interface Register {
    router: typeof router;
  }
}
