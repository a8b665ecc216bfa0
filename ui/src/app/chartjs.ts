// Chart.js with the parts the screens draw with registered once (and so bundled; the rest is
// shaken out): bars, lines, pies and doughnuts, scatter plots, their scales, legend, title and
// tooltips. Dashboards and spreadsheets import Chart from here.

import { Chart } from "chart.js";
import * as parts from "chart.js";

Chart.register(
  parts.ArcElement,
  parts.BarController,
  parts.BarElement,
  parts.CategoryScale,
  parts.DoughnutController,
  parts.Legend,
  parts.LinearScale,
  parts.LineController,
  parts.LineElement,
  parts.PieController,
  parts.PointElement,
  parts.ScatterController,
  parts.Title,
  parts.Tooltip,
);

export { Chart };
