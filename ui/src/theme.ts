import { createTheme, DEFAULT_THEME, type MantineColorsTuple } from "@mantine/core";

// The warm brown dark palette gives the whole dark scheme its tint.
const dark: MantineColorsTuple = [
  "#EDE6DC",
  "#D4C9B8",
  "#B8A894",
  "#5C4A3D",
  "#3D3029",
  "#332923",
  "#2B231E",
  "#241D18",
  "#1A1512",
  "#14100D",
];
const caramel: MantineColorsTuple = [
  "#FFF5E6",
  "#FFE4BF",
  "#FFD699",
  "#FFC266",
  "#FFAD33",
  "#E89730",
  "#C77E29",
  "#A66522",
  "#854C1A",
  "#663313",
];

/** The accent palettes in the order the accent picker shows them. */
export const ACCENT_COLORS = [
  "dark",
  "gray",
  "red",
  "pink",
  "grape",
  "violet",
  "indigo",
  "blue",
  "cyan",
  "teal",
  "green",
  "lime",
  "yellow",
  "orange",
  "caramel",
] as const;

export function makeTheme(accent: string) {
  const primaryColor = (ACCENT_COLORS as readonly string[]).includes(accent) ? accent : "caramel";
  return createTheme({
    primaryColor,
    primaryShade: { light: 6, dark: 8 },
    colors: { ...DEFAULT_THEME.colors, dark, caramel },
    fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, 'Noto Sans', 'DejaVu Sans', sans-serif",
    components: {
      ActionIcon: { defaultProps: { variant: "transparent", color: "gray" } },
    },
  });
}
