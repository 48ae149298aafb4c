import { type CSSVariablesResolver, createTheme, DEFAULT_THEME, type MantineColorsTuple } from "@mantine/core";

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
    // Shade 7 in the light scheme, and text on a filled colour black or white by its
    // lightness: white on a light accent (caramel 6, yellow, lime) cannot be read.
    primaryShade: { light: 7, dark: 8 },
    autoContrast: true,
    colors: { ...DEFAULT_THEME.colors, dark, caramel },
    fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, 'Noto Sans', 'DejaVu Sans', sans-serif",
    components: {
      ActionIcon: { defaultProps: { variant: "transparent", color: "gray" } },
      Notification: { defaultProps: { closeButtonProps: { "aria-label": "Close notification" } } },
    },
  });
}

/** In the light scheme, text the library draws in shade 6 is too pale on white and on the
 * light tints to be read (gray 6 gives 3.3 : 1): dimmed text takes gray 7, the text of the
 * light variants (alerts, badges, light buttons) its darkest shade darkened further, which
 * reads at 4.5 : 1 on the light tints of every palette. */
export const cssVariablesResolver: CSSVariablesResolver = (theme) => ({
  variables: {},
  light: {
    "--mantine-color-dimmed": theme.colors.gray[7],
    ...Object.fromEntries(
      Object.entries(theme.colors).map(([name, shades]) => [
        `--mantine-color-${name}-light-color`,
        `color-mix(in srgb, ${shades[9]} 70%, black)`,
      ]),
    ),
  },
  dark: {},
});
